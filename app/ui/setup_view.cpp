/*
 * Builds the widgets of the setup form once, in the constructor, and leaves their texts and states
 * to refresh. User input goes straight to the session or to its SetupFlow; their change signals,
 * and those of the Localizer, all run refresh, which reads the state again and rewrites the form.
 * Because refresh also runs while the user types, its writes must not come back as new input: the
 * handlers use signals sent for user actions, or pass on a value that is already stored. Starting
 * a scan, by button or by key, goes through scanIfEnabled.
 */
#include "app/ui/setup_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/folder_row.h"
#include "app/ui/icons.h"
#include "app/ui/style.h"
#include "app/ui/watch_switch.h"

namespace pallisto::app {

namespace {

// Shared by the labels of several rows so that their fields start at the same x; the notices under
// the fields derive their left margin from it too.
constexpr int labelColumn = 190;

// Makes a row of an icon and a wrapping text, and hands both labels back through the reference
// parameters. The returned widget owns them, so a caller shows or hides the whole line through it
// and keeps the label pointers just to change the content.
QWidget* iconLine(Symbol symbol, QLabel*& iconLabel, QLabel*& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    iconLabel = new QLabel(line);
    const int size = style::inlineIconSize();
    iconLabel->setPixmap(icon(symbol).pixmap(size, size));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    text = new QLabel(line);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text, 1);
    return line;
}

QString riskWarning(const Strings& s, const SourceRisk& risk) {
    switch (risk.kind) {
        case RiskyFolder::fileSystemRoot:
            return s.text(key::setupRiskRoot);
        case RiskyFolder::system:
            return s.text(key::setupRiskSystem);
        case RiskyFolder::home:
            return s.text(key::setupRiskHome);
        case RiskyFolder::mountRoot:
            return s.text(key::setupRiskMount);
        // Leaves the switch for the return below, the one text that takes an argument: what was
        // found in the folder.
        case RiskyFolder::project:
            break;
    }
    return s.text(key::setupRiskProject, {QString::fromStdString(risk.found)});
}

}  // namespace

// The members are plain pointers to child widgets, which Qt deletes with their parent. The order
// of the addWidget and addLayout calls on the column is the order on the screen.
SetupView::SetupView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : QWidget(parent), session_(session), localizer_(localizer) {
    setObjectName(QStringLiteral("setup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(style::titleFont());
    column->addWidget(title_);

    sourceRow_ = makeFolderRow(FolderRole::source);
    column->addWidget(sourceRow_);

    // A source that is no heap (home, a project, a drive's root): one warning, asked once.
    risk_ = new QWidget(this);
    auto* riskRow = new QHBoxLayout(risk_);
    riskRow->setContentsMargins(0, 0, 0, 0);
    // The line and its text are kept apart: refresh writes into riskText_ and hides risk_, which
    // takes the button with it. The other problem lines follow the same pattern with their own
    // pairs.
    MessageLabel* riskLine = makeProblemLine(riskText_, risk_);
    riskLine->setObjectName(QStringLiteral("risk"));
    riskRow->addWidget(riskLine, 1);
    riskButton_ = new QPushButton(risk_);
    riskButton_->setObjectName(QStringLiteral("acceptRisk"));
    riskRow->addWidget(riskButton_, 0, Qt::AlignTop);
    column->addWidget(risk_);
    connect(riskButton_, &QPushButton::clicked, this, [this] { session_.setup().acceptRisk(); });

    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(12);
    sortInto_ = new QLabel(this);
    sortInto_->setTextFormat(Qt::PlainText);
    sortInto_->setFixedWidth(labelColumn);
    sortInto_->setWordWrap(true);
    inPlace_ = new QRadioButton(this);
    inPlace_->setObjectName(QStringLiteral("inPlace"));
    another_ = new QRadioButton(this);
    another_->setObjectName(QStringLiteral("another"));
    mode_ = new QButtonGroup(this);
    // The ids carry the meaning for the handler below: 1 is in place, 0 is another folder.
    mode_->addButton(inPlace_, 1);
    mode_->addButton(another_, 0);
    modeRow->addWidget(sortInto_);
    modeRow->addWidget(inPlace_);
    modeRow->addWidget(another_);
    modeRow->addStretch(1);
    column->addLayout(modeRow);
    // Only a user's change reaches the session (idClicked is not sent for setChecked).
    connect(mode_, &QButtonGroup::idClicked, this, [this](int id) {
        // A click on the button that is already checked sends idClicked as well; this keeps it
        // from setting the same mode again.
        if (session_.rootMode() == (id == 1)) return;
        session_.setRootMode(id == 1);
    });

    filters_ = new QWidget(this);
    filters_->setMaximumWidth(560);
    auto* filterColumn = new QVBoxLayout(filters_);
    filterColumn->setContentsMargins(0, 0, 0, 0);
    filterColumn->setSpacing(8);
    // Adds one row of label and field to the filter column and stores both in the members passed
    // by reference. The label gets the field as its buddy, so a mnemonic in the label's text would
    // move the focus there.
    auto addField = [&](QLabel*& label, QLineEdit*& field) {
        auto* row = new QHBoxLayout;
        label = new QLabel(filters_);
        label->setTextFormat(Qt::PlainText);
        label->setFixedWidth(labelColumn);
        label->setWordWrap(true);
        field = new QLineEdit(filters_);
        label->setBuddy(field);
        row->addWidget(label);
        row->addWidget(field, 1);
        filterColumn->addLayout(row);
    };
    addField(excludeLabel_, exclude_);
    exclude_->setObjectName(QStringLiteral("exclude"));
    addField(olderThanLabel_, olderThan_);
    olderThan_->setObjectName(QStringLiteral("olderThan"));
    olderThanNotice_ = makeProblemLine(olderThanNoticeText_, filters_);
    olderThanNotice_->setObjectName(QStringLiteral("olderThanNotice"));
    // A margin of 190 + 6 = 196 moves the notice out of the label column, to about where the field
    // above it begins.
    olderThanNotice_->setContentsMargins(labelColumn + 6, 0, 0, 0);
    filterColumn->addWidget(olderThanNotice_);
    column->addWidget(filters_);

    // The textEdited signal is sent for typing and not for setText, so refresh can write the
    // stored text into the field without it coming back here.
    connect(exclude_, &QLineEdit::textEdited, this,
            [this](const QString& text) { session_.setup().setExcludeText(text); });
    connect(olderThan_, &QLineEdit::textEdited, this,
            [this](const QString& text) { session_.setup().setOlderThanText(text); });

    optionsNote_ = new QLabel(this);
    optionsNote_->setTextFormat(Qt::PlainText);
    optionsNote_->setWordWrap(true);
    column->addWidget(optionsNote_);

    // The settle time applies in both modes, so it sits below the in-place filters
    // and the note about them.
    auto* settleBox = new QWidget(this);
    settleBox->setMaximumWidth(560);
    auto* settleColumn = new QVBoxLayout(settleBox);
    settleColumn->setContentsMargins(0, 0, 0, 0);
    settleColumn->setSpacing(8);
    auto* settleRow = new QHBoxLayout;
    settleLabel_ = new QLabel(settleBox);
    settleLabel_->setFixedWidth(labelColumn);
    settleLabel_->setWordWrap(true);
    settleLabel_->setTextFormat(Qt::PlainText);
    settle_ = new QLineEdit(settleBox);
    settle_->setObjectName(QStringLiteral("settle"));
    // The placeholder shows the built-in default while the field is empty, taken from the constant
    // itself so that the two cannot drift apart.
    settle_->setPlaceholderText(QString::number(StillWriting::defaultSettle.count()));
    settleLabel_->setBuddy(settle_);
    settleRow->addWidget(settleLabel_);
    settleRow->addWidget(settle_, 1);
    settleColumn->addLayout(settleRow);
    settleNotice_ = makeProblemLine(settleNoticeText_, settleBox);
    settleNotice_->setObjectName(QStringLiteral("settleNotice"));
    settleNotice_->setContentsMargins(labelColumn + 6, 0, 0, 0);
    settleColumn->addWidget(settleNotice_);
    column->addWidget(settleBox);
    connect(settle_, &QLineEdit::textEdited, this,
            [this](const QString& text) { session_.setup().setSettleText(text); });

    destinationRow_ = makeFolderRow(FolderRole::destination);
    column->addWidget(destinationRow_);
    watch_ = new WatchSwitch(session_, localizer_, this);
    column->addWidget(watch_);

    auto* workRow = new QHBoxLayout;
    workLabel_ = new QLabel(this);
    workLabel_->setTextFormat(Qt::PlainText);
    workLabel_->setFixedWidth(labelColumn);
    workLabel_->setWordWrap(true);
    workPath_ = new ElidedLabel(this);
    workPath_->setObjectName(QStringLiteral("workPath"));
    changeWork_ = new QPushButton(this);
    changeWork_->setObjectName(QStringLiteral("changeWork"));
    useDefault_ = new QPushButton(this);
    useDefault_->setObjectName(QStringLiteral("useDefault"));
    workRow->addWidget(workLabel_);
    workRow->addWidget(workPath_, 1);
    workRow->addWidget(changeWork_);
    workRow->addWidget(useDefault_);
    column->addLayout(workRow);
    connect(changeWork_, &QPushButton::clicked, this,
            [this] { session_.chooseFolder(FolderRole::work); });
    connect(useDefault_, &QPushButton::clicked, this, [this] { session_.useDefaultWorkFolder(); });

    workIssue_ = makeProblemLine(workIssueText_, this);
    workIssue_->setObjectName(QStringLiteral("workIssue"));
    column->addWidget(workIssue_);
    readiness_ = iconLine(Symbol::checkmarkCircle, readinessIcon_, readinessText_, this);
    readinessText_->setObjectName(QStringLiteral("readiness"));
    column->addWidget(readiness_);
    pickError_ = makeProblemLine(pickErrorText_, this);
    pickError_->setObjectName(QStringLiteral("pickError"));
    column->addWidget(pickError_);

    banner_ = new QWidget(this);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(0, 0, 0, 0);
    // Needed just to satisfy iconLine: the banner's icon stays the same, so no member keeps it.
    QLabel* bannerIcon = nullptr;
    QWidget* bannerLine =
        iconLine(Symbol::arrowUturnBackwardCircle, bannerIcon, bannerText_, banner_);
    bannerText_->setObjectName(QStringLiteral("banner"));
    // Undoes the wrapping that iconLine turns on; the text stays on one line with the button right
    // after it, and the stretch takes the rest of the row.
    bannerText_->setWordWrap(false);
    bannerButton_ = new QPushButton(banner_);
    bannerButton_->setObjectName(QStringLiteral("bannerAction"));
    bannerRow->addWidget(bannerLine);
    bannerRow->addWidget(bannerButton_);
    bannerRow->addStretch(1);
    column->addWidget(banner_);
    connect(bannerButton_, &QPushButton::clicked, this, &SetupView::bannerPressed);

    scanError_ = makeProblemLine(scanErrorText_, this);
    scanError_->setObjectName(QStringLiteral("scanError"));
    scanErrorText_->setFont(QFont());
    column->addWidget(scanError_);

    scanRow_ = new QWidget(this);
    auto* scanLayout = new QHBoxLayout(scanRow_);
    scanLayout->setContentsMargins(0, 0, 0, 0);
    scanLayout->setSpacing(12);
    scan_ = new QPushButton(scanRow_);
    scan_->setObjectName(QStringLiteral("scan"));
    style::makeProminent(*scan_);
    scanNote_ = new QLabel(scanRow_);
    scanNote_->setTextFormat(Qt::PlainText);
    fromScratch_ = new QCheckBox(scanRow_);
    fromScratch_->setObjectName(QStringLiteral("fromScratch"));
    scanLayout->addWidget(scan_);
    scanLayout->addWidget(scanNote_, 1);
    scanLayout->addWidget(fromScratch_);
    // Unlike clicked, toggled is also sent when refresh calls setChecked. That call passes the
    // value SetupFlow already holds, so the setter receives nothing new.
    connect(fromScratch_, &QCheckBox::toggled, &session_.setup(), &SetupFlow::setFromScratch);
    column->addWidget(scanRow_);
    connect(scan_, &QPushButton::clicked, this, &SetupView::scanIfEnabled);

    progressRow_ = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(12);
    progress_ = new QProgressBar(progressRow_);
    progress_->setObjectName(QStringLiteral("scanProgress"));
    // A range of 0 to 0 makes QProgressBar show a busy animation instead of a share done; the
    // numbers appear in scanStatus_.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(120);
    scanStatus_ = new QLabel(progressRow_);
    scanStatus_->setObjectName(QStringLiteral("scanStatus"));
    scanStatus_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(progressRow_);
    cancel_->setObjectName(QStringLiteral("cancelScan"));
    progressLayout->addWidget(progress_);
    progressLayout->addWidget(scanStatus_);
    progressLayout->addWidget(cancel_);
    progressLayout->addStretch(1);
    column->addWidget(progressRow_);
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.setup().cancelScan(); });

    column->addStretch(1);

    // Return and Enter scan from anywhere on the screen while scanning is possible.
    for (int keyCode : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(keyCode), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &SetupView::scanIfEnabled);
    }

    connect(&session_, &SessionModel::changed, this, &SetupView::refresh);
    connect(&session_.setup(), &SetupFlow::changed, this, &SetupView::refresh);
    connect(&localizer_, &Localizer::stringsChanged, this, &SetupView::refresh);
    // The first fill. It has to stay last, since refresh uses nearly all the widget members and
    // they are not set before the code above has run.
    refresh();
}

// The row knows nothing of the session: it reports through two callbacks, and the captured role
// tells the session which folder is meant. The role's raw text also gives the object name, ending
// in Row.
FolderRow* SetupView::makeFolderRow(FolderRole role) {
    auto* row = new FolderRow(this);
    row->setObjectName(QString::fromLatin1(rawText(role)) + QStringLiteral("Row"));
    row->choose = [this, role] { session_.chooseFolder(role); };
    row->drop = [this, role](const std::string& folder) {
        session_.acceptDroppedFolder(folder, role);
    };
    return row;
}

void SetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimized window returns; the
    // focus then stays where the user left it. A show from the program puts it on the source's
    // choose button.
    if (!event->spontaneous()) sourceRow_->chooseButton().setFocus(Qt::OtherFocusReason);
}

void SetupView::scanIfEnabled() {
    // The shortcuts reach this without passing the button, whose disabled state would not stop
    // them, so the condition is asked again here.
    if (session_.setup().canScan()) session_.setup().startScan();
}

// Acts on the state as it is at the click, with the same cases refresh uses to choose the button's
// text. In a state other than these two, a click does nothing.
void SetupView::bannerPressed() {
    if (session_.restore().kind == SessionState::Case::applied) {
        // The returned value is a failure and its absence means success. A failure goes to
        // SetupFlow, which makes it part of the state instead of this view showing it directly.
        if (const std::optional<Failure> failure = session_.review().loadPlan()) {
            session_.setup().showLoadFailure(*failure);
        }
        return;
    }
    if (session_.restore().kind == SessionState::Case::unrelated) {
        session_.setStage(Stage::verify);
        // A selected earlier run takes precedence over the stage in the sidebar, so it is cleared
        // for the verify stage to be the selected entry.
        session_.setSelectedEarlierID(std::nullopt);
    }
}

// Rewrites the form from the state without looking at what changed, so it can run at any time and
// any number of times. The parts that do not apply are hidden rather than removed, and may keep
// their old texts until they are shown again.
void SetupView::refresh() {
    const Strings& s = localizer_.strings();
    const bool root = session_.rootMode();
    // While a task runs, the inputs that would change the choice are disabled but stay readable.
    const bool frozen = session_.taskRunning();
    const std::vector<SetupIssue>& issues = session_.setup().issues();
    // Finds the issue to show beside one folder, as text, or nothing if that folder has none. The
    // mode is passed along because it takes part in deciding which issue belongs to which role.
    const auto issueText = [&](FolderRole role) -> std::optional<QString> {
        if (const std::optional<SetupIssue> issue = SetupFlow::folderIssueIn(issues, role, root)) {
            return textOf(s, *issue);
        }
        return std::nullopt;
    };

    title_->setText(s.text(key::setupTitle));
    sourceRow_->setContent({s.text(key::setupSource), s.text(key::setupSourcePlaceholder),
                            s.text(key::setupChoose), session_.source(),
                            issueText(FolderRole::source)});
    sourceRow_->setFrozen(frozen);

    const std::optional<SourceRisk> risk = session_.setup().sourceRisk();
    risk_->setVisible(risk.has_value());
    if (risk) riskText_->setText(riskWarning(s, *risk));
    riskButton_->setText(s.text(key::setupRiskAnyway));
    // The button appears for a risk that may be overruled and has not been accepted yet. After
    // acceptance just the button goes; the warning stays for as long as the risk is there.
    riskButton_->setVisible(risk && !risk->refused() && !session_.setup().riskAccepted());
    riskButton_->setEnabled(!frozen);

    sortInto_->setText(s.text(key::setupSortInto));
    inPlace_->setText(s.text(key::setupInPlace));
    another_->setText(s.text(key::setupAnother));
    // In an exclusive group the checked button ignores setChecked(false). Going from in place to
    // another folder, this line therefore changes nothing and the next one moves the mark; the
    // other way round, this line does both.
    inPlace_->setChecked(root);
    another_->setChecked(!root);
    inPlace_->setEnabled(!frozen);
    another_->setEnabled(!frozen);

    // The exclude and age filters belong to in-place mode; hiding the box keeps the typed texts,
    // which live in SetupFlow.
    filters_->setVisible(root);
    excludeLabel_->setText(s.text(key::setupExclude));
    olderThanLabel_->setText(s.text(key::setupOlderThan));
    exclude_->setAccessibleName(excludeLabel_->text());
    olderThan_->setAccessibleName(olderThanLabel_->text());
    // Each keystroke can bring refresh back here. Writing an equal text would still move the
    // cursor to the end and drop the undo history, so the field is set just when it differs, and
    // the same goes for the two fields below.
    if (exclude_->text() != session_.setup().excludeText())
        exclude_->setText(session_.setup().excludeText());
    if (olderThan_->text() != session_.setup().olderThanText()) {
        olderThan_->setText(session_.setup().olderThanText());
    }
    exclude_->setEnabled(!frozen);
    olderThan_->setEnabled(!frozen);
    olderThanNoticeText_->setText(s.text(key::setupOlderThanInvalid));
    olderThanNotice_->setVisible(!session_.setup().olderThanValid());
    settleLabel_->setText(s.text(key::setupSettle));
    settle_->setAccessibleName(settleLabel_->text());
    if (settle_->text() != session_.setup().settleText())
        settle_->setText(session_.setup().settleText());
    settle_->setEnabled(!frozen);
    settleNoticeText_->setText(s.text(key::setupSettleInvalid));
    settleNotice_->setVisible(!session_.setup().settleValid());

    // The note receives the radio button's own label as an argument, so it names the option
    // exactly as it is shown in every language.
    const QString inPlaceText = s.text(key::setupInPlace);
    optionsNote_->setText(
        s.text(root ? key::setupOptionsNote : key::setupOptionsOther, {inPlaceText}));
    style::makeSecondary(*optionsNote_, true);

    destinationRow_->setVisible(!root);
    destinationRow_->setContent({s.text(key::setupDest), s.text(key::setupDestPlaceholder),
                                 s.text(key::setupChoose), session_.destination(),
                                 issueText(FolderRole::destination)});
    destinationRow_->setFrozen(frozen);

    workLabel_->setText(s.text(key::setupWork));
    // No stored folder means the default one: a describing text takes the place of a path, and the
    // button that returns to the default is hidden further down.
    workPath_->setFullText(session_.workFolder() ? displayPath(*session_.workFolder())
                                                 : s.text(key::setupWorkDefault));
    // Uses the full text, not the shortened one on the screen, and puts the row's label in front
    // because a path alone does not say what it is for.
    workPath_->setAccessibleName(workLabel_->text() + QStringLiteral(": ") + workPath_->fullText());
    style::makeSecondary(*workPath_);
    changeWork_->setText(s.text(key::setupChange));
    changeWork_->setAccessibleName(workLabel_->text() + QStringLiteral(": ") + changeWork_->text());
    useDefault_->setText(s.text(key::setupUseDefault));
    useDefault_->setVisible(session_.workFolder().has_value());
    changeWork_->setEnabled(!frozen);
    useDefault_->setEnabled(!frozen);

    const std::optional<QString> workIssue = issueText(FolderRole::work);
    workIssueText_->setText(workIssue.value_or(QString()));
    workIssue_->setVisible(workIssue.has_value());

    // Three steps from least to most complete: folders still to be chosen, folders chosen but with
    // something to fix, and all ready. The check mark goes with the last step alone.
    const bool chosen = session_.setup().foldersChosen();
    const bool ready = session_.setup().foldersReady();
    readinessIcon_->setVisible(ready);
    if (!chosen) {
        readinessText_->setText(s.text(key::setupChooseFolders));
    } else if (!ready) {
        readinessText_->setText(s.text(key::setupFixAbove));
    } else {
        readinessText_->setText(s.text(root ? key::setupDiskInPlace : key::setupDiskSame));
    }
    readinessIcon_->setAccessibleName(readinessText_->text());
    if (ready) {
        // An empty palette lets the label inherit its colours again, which clears what an earlier
        // pass through the other branch may have set.
        readinessText_->setPalette(QPalette());
    } else {
        style::makeSecondary(*readinessText_);
    }

    pickErrorText_->setText(session_.pickError() ? messageText(s, *session_.pickError())
                                                 : QString());
    pickError_->setVisible(session_.pickError().has_value());

    const SessionState& restore = session_.restore();
    std::optional<QString> banner;
    std::string_view bannerKey;
    if (restore.kind == SessionState::Case::applied) {
        // Fewer logged moves than planned means that the run stopped early: 3 of 10 gives the
        // stopped text with both numbers and offers resume or undo, while 10 of 10 gives the done
        // text with verify or undo.
        const bool stopped = restore.logged < restore.plannedMoves;
        banner = stopped ? s.text(key::restoreStopped, {restore.logged, restore.plannedMoves})
                         : s.text(key::restoreDone, {restore.logged});
        bannerKey = stopped ? key::restoreResumeOrUndo : key::restoreVerifyOrUndo;
    } else if (restore.kind == SessionState::Case::unrelated && session_.logPresent()) {
        banner = s.text(key::restoreUnrelatedLog, {textOf(s, restore.reason)});
        bannerKey = key::undoButton;
    }
    banner_->setVisible(banner.has_value());
    if (banner) {
        bannerText_->setText(*banner);
        bannerButton_->setText(s.text(bannerKey));
        bannerButton_->setEnabled(!frozen);
    }

    scanErrorText_->setText(
        session_.setup().scanError() ? messageText(s, *session_.setup().scanError()) : QString());
    scanError_->setVisible(session_.setup().scanError().has_value());

    const bool scanning = session_.setup().scanning();
    // The scan row and the progress row take turns in the same place, so exactly one of them is
    // visible.
    scanRow_->setVisible(!scanning);
    progressRow_->setVisible(scanning);
    scan_->setText(s.text(key::setupScan));
    scan_->setEnabled(session_.setup().canScan());
    scanNote_->setText(s.text(key::setupScanNote));
    fromScratch_->setText(s.text(key::setupFromScratch));
    fromScratch_->setChecked(session_.setup().fromScratch());
    fromScratch_->setEnabled(!scanning);
    style::makeSecondary(*scanNote_, true);
    const ScanProgress progress = session_.setup().scanProgress();
    // Stays empty unless a scan is reading or has counted something, which also clears the text of
    // a scan that has ended.
    QString status;
    if (progress.kind == ScanProgress::Case::reading) status = s.text(key::setupReading);
    if (progress.kind == ScanProgress::Case::scanned) {
        status = s.text(key::setupScanned, {progress.count});
        // The second part appears when at least one file was unchanged: 480 of 600 passes both
        // numbers, while 0 leaves the part out.
        if (progress.unchanged > 0)
            status += QStringLiteral(" · ") +
                      s.text(key::setupUnchanged, {progress.unchanged, progress.files});
    }
    scanStatus_->setText(status);
    style::makeSecondary(*scanStatus_);
    progress_->setAccessibleName(status);
    cancel_->setText(s.text(key::setupCancel));
}

}  // namespace pallisto::app
