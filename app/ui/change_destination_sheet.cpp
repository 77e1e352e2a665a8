/*
 * Builds a window-modal sheet that sends a set of plan rows, fixed at construction, to another
 * category folder and, outside root mode, to an optional subfolder below it. Changes in the
 * session or the review lead to recompute(), which renews the folder choices and ends in
 * updateProblem(); edits in the sheet's own fields go straight to updateProblem(). canConfirm()
 * decides both whether the button is enabled and whether confirm() goes ahead, which passes the
 * change to the review and closes the sheet.
 */
#include "app/ui/change_destination_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/icons.h"
#include "app/ui/style.h"
#include "core/plan_edit.h"

namespace pallisto::app {

namespace {

// Plain text is set because a QLabel otherwise guesses the format and would render markup-like
// characters in a text instead of showing them.
QLabel* plainLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    return label;
}

}  // namespace

ChangeDestinationSheet::ChangeDestinationSheet(SessionModel& session, const Strings& strings,
                                               std::set<std::string> sources, QWidget* parent)
    : QDialog(parent), session_(session), strings_(strings), sources_(std::move(sources)) {
    setObjectName(QStringLiteral("changeDestinationSheet"));
    setWindowModality(Qt::WindowModal);
    // Counts sources_ and not the parameter, which has been moved from by now.
    setWindowTitle(strings_.text(key::changeTitle, {static_cast<std::int64_t>(sources_.size())}));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    title_ = plainLabel(this, QStringLiteral("changeTitle"));
    title_->setText(windowTitle());
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setWordWrap(true);
    column->addWidget(title_);

    auto* folderRow = new QHBoxLayout;
    folderLabel_ = plainLabel(this, QStringLiteral("changeFolderLabel"));
    folderLabel_->setText(strings_.text(key::changeFolder));
    folderBox_ = new QComboBox(this);
    folderBox_->setObjectName(QStringLiteral("changeFolder"));
    folderBox_->setAccessibleName(folderLabel_->text());
    // The box is sized for 16 characters, not for its longest entry, so a long folder name cannot
    // strain the fixed width of the sheet.
    folderBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    folderBox_->setMinimumContentsLength(16);
    folderLabel_->setBuddy(folderBox_);
    folderRow->addWidget(folderLabel_);
    folderRow->addWidget(folderBox_, 1);
    column->addLayout(folderRow);

    inPlace_ = plainLabel(this, QStringLiteral("changeInPlace"));
    inPlace_->setText(strings_.text(key::changeInPlace));
    inPlace_->setWordWrap(true);
    style::makeSecondary(*inPlace_, true);
    column->addWidget(inPlace_);

    subfolderLabel_ = plainLabel(this, QStringLiteral("changeSubfolderLabel"));
    subfolderLabel_->setText(strings_.text(key::changeSubfolder));
    subfolderEdit_ = new QLineEdit(this);
    subfolderEdit_->setObjectName(QStringLiteral("changeSubfolder"));
    subfolderEdit_->setPlaceholderText(subfolderLabel_->text());
    subfolderEdit_->setAccessibleName(subfolderLabel_->text());
    subfolderLabel_->setBuddy(subfolderEdit_);
    column->addWidget(subfolderLabel_);
    column->addWidget(subfolderEdit_);

    problemRow_ = new QWidget(this);
    auto* problemLine = new QHBoxLayout(problemRow_);
    problemLine->setContentsMargins(0, 0, 0, 0);
    problemIcon_ = new QLabel(problemRow_);
    const int iconSize = style::inlineIconSize();
    problemIcon_->setPixmap(icon(Symbol::exclamationmarkTriangle).pixmap(iconSize, iconSize));
    problemIcon_->setAccessibleName(strings_.text(key::a11yProblem));
    problem_ = plainLabel(problemRow_, QStringLiteral("changeProblem"));
    problem_->setWordWrap(true);
    style::makeError(*problem_);
    problemLine->addWidget(problemIcon_, 0, Qt::AlignTop);
    problemLine->addWidget(problem_, 1);
    column->addWidget(problemRow_);

    mixed_ = plainLabel(this, QStringLiteral("changeMixed"));
    mixed_->setText(strings_.text(key::changeMixed));
    mixed_->setWordWrap(true);
    style::makeSecondary(*mixed_);
    column->addWidget(mixed_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(strings_.text(key::changeCancel), this);
    cancel_->setObjectName(QStringLiteral("changeCancel"));
    // A focused auto-default button would take over Return; with that off, confirm_ remains the
    // button Return presses.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(strings_.text(key::changeConfirm), this);
    confirm_->setObjectName(QStringLiteral("changeConfirm"));
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &ChangeDestinationSheet::confirm);
    connect(subfolderEdit_, &QLineEdit::textChanged, this, &ChangeDestinationSheet::updateProblem);
    connect(folderBox_, &QComboBox::currentIndexChanged, this,
            &ChangeDestinationSheet::updateProblem);
    connect(&session_, &SessionModel::changed, this, &ChangeDestinationSheet::recompute);
    connect(&session_.review(), &ReviewFlow::changed, this, &ChangeDestinationSheet::recompute);

    // The order matters: recompute() fills choices_ and selects its first entry, and only then can
    // currentChoice() look up the rows' present folder in that list.
    recompute();
    if (!choices_.empty()) folderBox_->setCurrentIndex(currentChoice());
    updateProblem();
}

int ChangeDestinationSheet::currentChoice() const {
    // The category folder the first moving row goes to now, so that Return keeps it there.
    const std::optional<std::string> root = session_.destinationRoot();
    if (!root) return 0;
    // With the root /out and a row going to /out/Photos/2024/a.jpg, the part below the prefix is
    // Photos/2024/a.jpg and the folder is Photos. The slash in the prefix keeps a path such as
    // /output/x from matching.
    const std::string prefix = *root + "/";
    for (const PlanEntry& row : session_.review().rows()) {
        if (!sources_.contains(row.source) || row.rule == PlanRule::skipped) continue;
        if (!row.destination.starts_with(prefix)) continue;
        const std::string_view below = std::string_view(row.destination).substr(prefix.size());
        const std::string_view folder = below.substr(0, below.find('/'));
        const auto found = std::find(choices_.begin(), choices_.end(), folder);
        // A row whose folder is not among the choices is passed over and the next one is tried;
        // when none fits, the first choice stands.
        if (found != choices_.end()) return static_cast<int>(found - choices_.begin());
    }
    return 0;
}

// With nothing selected the index is -1 and the result is empty, which canConfirm() refuses.
std::string ChangeDestinationSheet::folder() const {
    const int at = folderBox_->currentIndex();
    if (at < 0 || static_cast<std::size_t>(at) >= choices_.size()) return {};
    return choices_[static_cast<std::size_t>(at)];
}

// Root mode hides the edit, so text left in it counts as empty and neither raises a problem nor
// reaches the change.
QString ChangeDestinationSheet::subfolder() const {
    return session_.rootMode() ? QString() : subfolderEdit_->text();
}

void ChangeDestinationSheet::recompute() {
    std::vector<std::string> choices = folderChoicesFor(session_.review().rows(), sources_);
    // Read before choices_ is replaced, because folder() looks the box's index up in choices_. If
    // C is selected in A, B, C and the new list is A, C, the name C is found again at index 1,
    // whereas the old index 2 would be out of range.
    const std::string chosen = folder();
    if (choices != choices_) {
        choices_ = std::move(choices);
        // Clearing and refilling move the current index, and each move would run updateProblem()
        // while the box and choices_ disagree. The signals stay blocked to the end of this block,
        // and the call at the end of the method catches up.
        const QSignalBlocker quiet(folderBox_);
        folderBox_->clear();
        for (const std::string& choice : choices_) {
            folderBox_->addItem(QString::fromStdString(choice));
        }
        // A folder no longer offered gives way to the first choice.
        const auto kept = std::find(choices_.begin(), choices_.end(), chosen);
        folderBox_->setCurrentIndex(kept != choices_.end()
                                        ? static_cast<int>(kept - choices_.begin())
                                        : (choices_.empty() ? -1 : 0));
    }
    // Without a choice to offer, the folder and subfolder fields give way to the mixed_ note, and
    // canConfirm() keeps the confirm button off.
    const bool any = !choices_.empty();
    const bool rootMode = session_.rootMode();
    folderLabel_->setVisible(any);
    folderBox_->setVisible(any);
    inPlace_->setVisible(any && rootMode);
    subfolderLabel_->setVisible(any && !rootMode);
    subfolderEdit_->setVisible(any && !rootMode);
    mixed_->setVisible(!any);
    updateProblem();
}

void ChangeDestinationSheet::updateProblem() {
    const QString text = subfolder();
    std::optional<SubfolderProblem> problem;
    // An empty text means no subfolder and is valid, so it is not checked.
    if (!text.isEmpty()) problem = PlanEdit::subfolderProblem(text.toStdString());
    // isVisibleTo() asks whether the edit would show once the sheet does. isVisible() would be
    // false during the constructor's calls, before the sheet is on screen.
    problemRow_->setVisible(problem.has_value() && subfolderEdit_->isVisibleTo(this));
    if (problem) problem_->setText(textOf(strings_, *problem));
    confirm_->setEnabled(canConfirm());
}

bool ChangeDestinationSheet::canConfirm() const {
    if (choices_.empty() || folder().empty()) return false;
    const QString text = subfolder();
    return text.isEmpty() || !PlanEdit::subfolderProblem(text.toStdString()).has_value();
}

void ChangeDestinationSheet::confirm() {
    // Tested here too, so the change depends on the current state and not on how the button was
    // last drawn.
    if (!canConfirm()) return;
    const QString text = subfolder();
    // An empty field is passed on as no value, not as a subfolder with an empty name.
    const std::optional<std::string> sub =
        text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
    // The folder and subfolder are local copies, so a recompute() set off by the review during the
    // call cannot alter them.
    const std::string chosen = folder();
    session_.review().changeDestination(sources_, chosen, sub);
    accept();
}

}  // namespace pallisto::app
