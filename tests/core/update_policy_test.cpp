/*
 * Checks two pure decisions about updates: whether a check may run, and whether a relaunch may
 * happen now. Both depend on their arguments alone, so the tests walk through whole tables of
 * flags without any setup.
 */
#include "core/update_policy.h"

#include <gtest/gtest.h>

namespace pallisto::UpdatePolicy {
namespace {

TEST(UpdatePolicyTest, CheckDecisionTable) {
    struct Row {
        Check check;
        bool scanning, busy;
        CheckDecision expected;
    };
    const Row rows[] = {
        {Check::userInitiated, false, false, CheckDecision::allow},
        {Check::userInitiated, true, false, CheckDecision::refuseWhileWorking},
        {Check::userInitiated, false, true, CheckDecision::refuseWhileWorking},
        {Check::userInitiated, true, true, CheckDecision::refuseWhileWorking},
    };
    // For a check started by the user, either flag is enough to refuse.
    for (const auto& r : rows)
        EXPECT_EQ(decide(r.check, r.scanning, r.busy), r.expected) << r.scanning << " " << r.busy;
    // For the other two kinds the refusal does not depend on the flags: all four combinations give
    // the same answer.
    for (Check check : {Check::scheduled, Check::probe})
        for (bool scanning : {false, true})
            for (bool busy : {false, true})
                EXPECT_EQ(decide(check, scanning, busy), CheckDecision::refuseNotUserInitiated);
}

TEST(UpdatePolicyTest, ChecksAreListedInDeclarationOrder) {
    // Asserted first because the lines below index the array up to 2.
    ASSERT_EQ(std::size(allChecks), 3u);
    EXPECT_EQ(allChecks[0], Check::userInitiated);
    EXPECT_EQ(allChecks[1], Check::scheduled);
    EXPECT_EQ(allChecks[2], Check::probe);
}

TEST(UpdatePolicyTest, RelaunchDecisionTable) {
    // Every combination of the four flags.
    for (int bits = 0; bits < 16; ++bits) {
        // Each flag is one bit of the counter. For example, 12 sets unverified and asked, which
        // gives refuse; 4 sets unverified alone, which gives postpone; 8 sets asked alone, which
        // protects nothing and gives now.
        const bool scanning = bits & 1, busy = bits & 2, unverified = bits & 4, asked = bits & 8;
        const bool protect = scanning || busy || unverified;
        const RelaunchDecision expected = !protect ? RelaunchDecision::now
                                          : asked  ? RelaunchDecision::refuse
                                                   : RelaunchDecision::postpone;
        EXPECT_EQ(relaunch(scanning, busy, unverified, asked), expected) << bits;
    }
    EXPECT_EQ(relaunch(false, false, true, false), RelaunchDecision::postpone);
    EXPECT_EQ(relaunch(false, false, true, true), RelaunchDecision::refuse);
}

}  // namespace
}  // namespace pallisto::UpdatePolicy
