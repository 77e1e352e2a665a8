/*
 * Turns the parsed arguments of an automatic batch into one WatchOptions, with a UsageError for
 * combinations and values it refuses.
 */
#include "cli/watch_options.h"

#include "cli/command.h"
#include "core/paths.h"

namespace pallisto::cli {

WatchOptions watchOptions(const TypedArguments& arguments) {
    requirePositionals(arguments, {"SOURCE"});
    WatchOptions options;
    options.source = canonicalURL(arguments.positionals[0]);
    options.root = arguments.has(Options::root.name);
    if (const auto dest = arguments.value(Options::dest.name)) {
        if (options.root) throw UsageError("--root and --dest do not go together");
        options.dest = canonicalURL(*dest);
    }
    options.exclude = arguments.values(Options::exclude.name);
    // An option not typed leaves its field at the default of WatchOptions.
    if (const auto days = arguments.value(Options::olderThan.name))
        options.olderThanDays = parseCount(*days, Options::olderThan.name);
    if (const auto seconds = arguments.value(settleOption.name)) {
        const std::int64_t value = parseCount(*seconds, settleOption.name);
        // The limit is one week: 604800 seconds pass, 604801 do not. Zero is accepted and turns
        // the settle time off.
        if (value > 7 * 24 * 3600) throw UsageError("--settle " + *seconds + " is too large");
        options.settle = std::chrono::seconds(value);
    }
    return options;
}

}  // namespace pallisto::cli
