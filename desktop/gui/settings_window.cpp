/*
 * Builds the modal settings dialog and writes its fields back to the stored settings. The
 * constructor loads the stored settings once and fills each widget from them. It connects the
 * range slider and the range text to show_range, the Save button to save, and a single-shot timer
 * to clearing the status label. save reads every widget as raw text or choice and lets
 * read_settings_entries check them. Only when that check passes does it write through
 * update_app_settings and then call on_saved. chosen_range and show_range share the two range
 * widgets, so the note under them follows every change of either one.
 */
#include "desktop/gui/settings_window.hpp"

#include "desktop/app_logic.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/gui/style.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/live_settings.hpp"
#include "desktop/table_profile.hpp"
#include "platform/text.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace feltwise::desktop {
namespace {

// Every text label of the dialog uses Segoe UI on the window background BG, so only the size,
// colour and weight vary from label to label.
QLabel* text_label(const QString& text, int points, const char* fg, bool bold = false) {
    return styled_label(text, "Segoe UI", points, fg, palette::BG, bold);
}

// A help line that opens `page` over HTTPS on a click.
class HelpLine : public QLabel {
  public:
    // The hand cursor and the word wrap make the label read as a link, and the page is kept
    // without a scheme.
    HelpLine(const QString& text, QString page) : QLabel(text), page_(std::move(page)) {
        setFont(app_font("Segoe UI", 8));
        setStyleSheet(QString("color: #444; background: %1;").arg(palette::BG));
        setCursor(Qt::PointingHandCursor);
        setWordWrap(true); // the stand-in fonts run wider than the ones asked for
    }

  protected:
    // The page opens on the press itself, not on the release, after the base class has handled the
    // event. The scheme is added here, so each page constant is written without one.
    void mousePressEvent(QMouseEvent* event) override {
        QLabel::mousePressEvent(event);
        QDesktopServices::openUrl(QUrl("https://" + page_)); // a failure is ignored
    }

  private:
    QString page_;
};

} // namespace

// WA_DeleteOnClose makes Qt delete the dialog once it closes, so a caller that keeps the pointer
// must not use it after the close. The size is fixed at 480 by 440 pixels.
SettingsWindow::SettingsWindow(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Feltwise Settings");
    setFixedSize(480, 440);
    setModal(true);
    setStyleSheet(QString("QDialog { background: %1; }").arg(palette::BG));

    DesktopSettings settings = read_desktop_settings(AppSettings::object()); // the defaults
    // When loading throws, the error is shown and the fields keep the defaults read above. The
    // dialog still opens, and a save would write those defaults together with the user's edits.
    try {
        settings = load_desktop_settings();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Settings Error", qtext(e.what()));
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    // Each gap is added to the one column in order, so the spacings below appear on screen top to
    // bottom in the order they are written.
    const auto gap = [&](int pixels) { column->addSpacing(pixels); };

    gap(8);
    column->addWidget(text_label("Anthropic API Key", 10, palette::TEXT_DIM));
    gap(2);
    // The two key entries are masked, so a key that was typed or loaded shows only as stars.
    anthropic_ = styled_entry(true);
    anthropic_->setText(qtext(settings.anthropic_api_key));
    column->addWidget(anthropic_);
    gap(4);
    column->addWidget(text_label("Required for Claude models (Sonnet, Haiku, Opus)", 8, "#555"));
    column->addWidget(
        new HelpLine(QString::fromUtf8("How to get: ") + ANTHROPIC_KEYS_PAGE +
                         QString::fromUtf8(" \u2192 Create Key \u2192 copy and paste here."),
                     ANTHROPIC_KEYS_PAGE));
    gap(8);
    column->addWidget(text_label("OpenAI API Key", 10, palette::TEXT_DIM));
    gap(2);
    openai_ = styled_entry(true);
    openai_->setText(qtext(settings.openai_api_key));
    column->addWidget(openai_);
    gap(4);
    column->addWidget(text_label("Required for GPT models (GPT-4o, GPT-4o Mini)", 8, "#555"));
    column->addWidget(new HelpLine(
        QString::fromUtf8("How to get: ") + OPENAI_KEYS_PAGE +
            QString::fromUtf8(" \u2192 Create new secret key \u2192 copy and paste here."),
        OPENAI_KEYS_PAGE));
    gap(8);
    column->addWidget(text_label("Monte Carlo Iterations", 10, palette::TEXT_DIM));
    gap(2);
    iterations_ = styled_entry(false);
    iterations_->setText(qtext(settings.iterations_text));
    // The width fits 20 digit widths plus 8 pixels of padding. In a font where '0' advances 7
    // pixels, that comes to 148 pixels.
    iterations_->setFixedWidth(iterations_->fontMetrics().horizontalAdvance('0') * 20 + 8);
    // Beside the iterations: the target precision, which deals until the standard error of the
    // equity is reached instead.
    auto* deals_row = new QHBoxLayout;
    deals_row->setContentsMargins(0, 0, 0, 0);
    deals_row->addWidget(iterations_);
    deals_row->addStretch();
    deals_row->addWidget(text_label(QString::fromUtf8("Target precision ±"), 9, palette::TEXT_DIM));
    precision_ = styled_entry(false);
    precision_->setText(qtext(settings.precision_text));
    // Six digit widths plus 8 pixels of padding; with a 7 pixel '0' that is 50 pixels.
    precision_->setFixedWidth(precision_->fontMetrics().horizontalAdvance('0') * 6 + 8);
    precision_->setPlaceholderText("none");
    precision_->setToolTip("Deal until the equity's standard error is at most this many points "
                           "(up to 10,000,000 deals) instead of the iterations; empty for none");
    deals_row->addWidget(precision_);
    column->addLayout(deals_row);
    gap(4 + 8);
    column->addWidget(text_label("Table Profile (Local CV)", 10, palette::TEXT_DIM));
    gap(2);
    profile_ = new QComboBox;
    profile_->setFont(app_font("Segoe UI", 9));
    profile_->setMinimumContentsLength(24);
    for (const auto& choice : profile_choices(settings.profile)) {
        profile_->addItem(qtext(choice.label), qtext(choice.value));
    }
    // findData returns -1 when the stored profile matches no choice's data, and max clamps that to
    // 0, so the first choice is selected. The same clamp applies to the opponents selector below.
    profile_->setCurrentIndex(std::max(0, profile_->findData(qtext(settings.profile))));
    // Beside the profile: the count the equity is computed against.
    auto* profile_row = new QHBoxLayout;
    profile_row->setContentsMargins(0, 0, 0, 0);
    profile_row->addWidget(profile_);
    profile_row->addStretch();
    profile_row->addWidget(text_label("Opponents:", 9, palette::TEXT_DIM));
    opponents_ = new QComboBox;
    opponents_->setFont(app_font("Segoe UI", 9));
    // The shown text differs from the item data: "in_hand" and "at_table" are the values that save
    // writes.
    opponents_->addItem("in the hand", "in_hand");
    opponents_->addItem("at the table", "at_table");
    opponents_->setCurrentIndex(std::max(0, opponents_->findData(qtext(settings.opponents))));
    profile_row->addWidget(opponents_);
    column->addLayout(profile_row);

    // The opponents' range: a slider of the top percent of starting hands (0 random) and a text
    // field for the notation, which wins when it holds one; the line under them says what the
    // next run deals.
    gap(8);
    // fields_of_range splits the stored range into the slider's percent and the notation text, the
    // two values the widgets below start from.
    const RangeFields range = fields_of_range(settings.range);
    auto* range_row = new QHBoxLayout;
    range_row->setContentsMargins(0, 0, 0, 0);
    range_row->addWidget(text_label("Opponents' range", 10, palette::TEXT_DIM));
    range_row->addSpacing(8);
    range_slider_ = new QSlider(Qt::Horizontal);
    range_slider_->setRange(0, 100);
    range_slider_->setSingleStep(1);
    range_slider_->setPageStep(5);
    range_slider_->setFixedWidth(110);
    range_slider_->setValue(range.top_percent);
    range_slider_->setToolTip("The top percent of starting hands each opponent holds; 0: random");
    range_row->addWidget(range_slider_);
    range_percent_ = text_label("", 9, palette::TEXT);
    // The label is as wide as its widest text, "top 100 %", so moving the slider never shifts the
    // text field beside it.
    range_percent_->setFixedWidth(range_percent_->fontMetrics().horizontalAdvance("top 100 %") + 4);
    range_row->addWidget(range_percent_);
    range_text_ = styled_entry(false);
    range_text_->setText(qtext(range.notation));
    range_text_->setPlaceholderText("or e.g. QQ+,AKs");
    range_text_->setToolTip("A range in the common notation (QQ+, A5s-A2s, AKo, AhKh, top 15%, "
                            "AA@50); it wins over the slider");
    // Stretch factor 1 gives the text field all the width left in the row.
    range_row->addWidget(range_text_, 1);
    column->addLayout(range_row);
    gap(2);
    range_note_ = text_label("", 8, palette::TEXT_DIM);
    range_note_->setObjectName("range_note");
    column->addWidget(range_note_);
    // The slider and the text were filled before these connections, so no signal ran for their
    // first values. The explicit show_range call below fills the percent label and the note at the
    // start.
    const auto range_changed = [this] { show_range(); };
    connect(range_slider_, &QSlider::valueChanged, this, range_changed);
    connect(range_text_, &QLineEdit::textChanged, this, range_changed);
    show_range();
    gap(4 + 8);
    debug_ = styled_check_box("Debug mode (save screenshots to temp folder)");
    debug_->setChecked(settings.debug);
    column->addWidget(debug_);

    // Live play: the key that presses Calculate from any program, and the window's place.
    const LiveSettings& live = settings.live;
    gap(8);
    auto* live_row = new QHBoxLayout;
    live_row->setContentsMargins(0, 0, 0, 0);
    live_row->addWidget(text_label("Calculate Hotkey", 10, palette::TEXT_DIM));
    live_row->addSpacing(8);
    // The stored hotkey is read from Qt's portable text, the same form that save writes back.
    hotkey_ = new QKeySequenceEdit(QKeySequence(qtext(live.hotkey), QKeySequence::PortableText));
    hotkey_->setFont(app_font("Consolas", 10));
    hotkey_->setFixedWidth(100); // the row is full: a chord like Ctrl+Alt+E fits
    hotkey_->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: none; }")
                               .arg(palette::TEXT, palette::BG2));
    hotkey_->setToolTip("Press the keys; clear the field for no hotkey");
    live_row->addWidget(hotkey_);
    live_row->addSpacing(8);
    on_top_ = styled_check_box("Always on top");
    compact_ = styled_check_box("Compact view");
    // Each box gets 6 pixels after it, and the stretch that follows pushes the whole row to the
    // left.
    for (QCheckBox* box : {on_top_, compact_}) {
        live_row->addWidget(box);
        live_row->addSpacing(6);
    }
    on_top_->setChecked(live.always_on_top);
    compact_->setChecked(live.compact_view);
    live_row->addStretch();
    column->addLayout(live_row);
    gap(16);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    save_ = flat_button("Save Settings", app_font("Segoe UI", 11, true),
                        green_button_style(palette::GREEN, "4px 10px"));
    row->addWidget(save_);
    status_ = text_label("", 10, palette::GREEN, true);
    // Pads the row so the status text starts 150 pixels after the button's left edge, whatever the
    // button's width. A 110 pixel button gets 40 pixels of spacing, and a button wider than 150
    // gets none.
    row->addSpacing(std::max(0, 150 - save_->sizeHint().width()));
    row->addWidget(status_);
    row->addStretch();
    column->addLayout(row);
    gap(8);
    column->addStretch();

    // The timer is a child of the dialog, so it is deleted with it. Each timeout only empties the
    // status text and leaves its colour.
    clear_timer_ = new QTimer(this);
    clear_timer_->setSingleShot(true);
    connect(clear_timer_, &QTimer::timeout, this, [this] { status_->setText(""); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

// No widget is checked here. The texts go unparsed into SettingsEntries, so read_settings_entries
// alone decides what is valid.
void SettingsWindow::save() {
    SettingsEntries entries;
    entries.anthropic_api_key = anthropic_->text().toStdString();
    entries.openai_api_key = openai_->text().toStdString();
    entries.iterations = iterations_->text().toStdString();
    entries.precision = precision_->text().toStdString();
    entries.profile = profile_->currentData().toString().toStdString();
    // Only the first key of a sequence is a hotkey; an empty field means none.
    const QKeySequence sequence = hotkey_->keySequence();
    if (!sequence.isEmpty()) {
        // A QKeySequence can hold up to four chords. For a recorded "Ctrl+K, Ctrl+C" only "Ctrl+K"
        // is kept, written as portable text.
        entries.hotkey =
            QKeySequence(sequence[0]).toString(QKeySequence::PortableText).toStdString();
    }
    entries.opponents = opponents_->currentData().toString().toStdString();
    entries.range = {range_slider_->value(), range_text_->text().toStdString()};
    entries.debug = debug_->isChecked();
    entries.always_on_top = on_top_->isChecked();
    entries.compact_view = compact_->isChecked();
    const EntriesRead read = read_settings_entries(entries);
    // When reading fails, nothing is written and on_saved does not run. The error goes either to a
    // modal dialog or to the red status line, as read.error_in_dialog chooses. In the dialog case,
    // the status line keeps whatever it showed before.
    if (!read.settings) {
        if (read.error_in_dialog) {
            QMessageBox::critical(this, "Settings Error", qtext(read.error));
        } else {
            show_status(read.error.c_str(), palette::RED);
        }
        return;
    }
    const DesktopSettings& edited = *read.settings;
    try {
        // The lambda sets the edited members on the record that update_app_settings supplies. A
        // throw from either one shows a dialog and returns before "Saved!" appears and before
        // on_saved runs.
        update_app_settings(
            [&](AppSettings& record) { write_settings_window_members(record, edited); });
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Settings Error", qtext(e.what()));
        return;
    }
    show_status("Saved!", palette::GREEN);
    // on_saved is optional. It runs only after the write has succeeded and after "Saved!" is
    // already shown.
    if (on_saved) {
        on_saved();
    }
    // Only the first of several quick saves times the label: it empties 1.5 s after that one.
    if (!clear_timer_->isActive()) {
        // Because the running timer is not restarted, a second save 1 s after the first sees its
        // "Saved!" cleared only 0.5 s later.
        clear_timer_->start(1500);
    }
}

std::string SettingsWindow::chosen_range() const {
    // The slider value and the text are passed together, and range_of_fields chooses between them.
    return range_of_fields({range_slider_->value(), range_text_->text().toStdString()});
}

void SettingsWindow::show_range() {
    const int percent = range_slider_->value();
    // A value of 0 reads "random", and 35 reads "top 35 %".
    range_percent_->setText(percent == 0 ? QString("random") : QString("top %1 %").arg(percent));
    bool valid = true;
    // range_preview sets valid. A valid range is shown after "Deals: " in TEXT_DIM, while an
    // invalid one shows the returned note alone in RED.
    const std::string note = range_preview(chosen_range(), valid);
    range_note_->setText(qtext((valid ? "Deals: " : "") + note));
    range_note_->setStyleSheet(QString("color: %1; background: %2;")
                                   .arg(valid ? palette::TEXT_DIM : palette::RED, palette::BG));
}

void SettingsWindow::show_status(const char* text, const char* colour) {
    status_->setText(text);
    // The colour is set through the style sheet with BG behind it, so a later green "Saved!" fully
    // replaces an earlier red error.
    status_->setStyleSheet(QString("color: %1; background: %2;").arg(colour, palette::BG));
}

} // namespace feltwise::desktop
