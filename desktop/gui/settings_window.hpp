#pragma once
// SettingsWindow: the modal dialog behind the main window's settings button. It edits the two
// API keys, the iterations and the target precision, the local reader's table profile, the
// opponents counted (in the hand or at the table), the opponents' range, the debug mode and the
// settings of live play (hotkey, always on top, compact view); "Save Settings" writes them over
// what the file holds at that moment, keeping every other member.

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace feltwise::desktop {

class SettingsWindow : public QDialog {
  public:
    explicit SettingsWindow(QWidget* parent);

    void save(); // the "Save Settings" button

    // Called after each successful save (the main window shows the new profile at once).
    std::function<void()> on_saved;

    QLineEdit* anthropic_entry() const { return anthropic_; }
    QLineEdit* openai_entry() const { return openai_; }
    QLineEdit* iterations_entry() const { return iterations_; }
    QLineEdit* precision_entry() const { return precision_; }
    QComboBox* profile_selector() const { return profile_; }
    QComboBox* opponents_selector() const { return opponents_; }
    QSlider* range_slider() const { return range_slider_; }
    QLineEdit* range_entry() const { return range_text_; }
    QLabel* range_note() const { return range_note_; }
    QCheckBox* debug_box() const { return debug_; }
    QKeySequenceEdit* hotkey_entry() const { return hotkey_; }
    QCheckBox* on_top_box() const { return on_top_; }
    QCheckBox* compact_box() const { return compact_; }
    QPushButton* save_button() const { return save_; }
    QLabel* status_label() const { return status_; }

  private:
    // The range the two fields choose now (range_of_fields), and the line under them.
    std::string chosen_range() const;
    void show_range();
    // The status label's text in `colour` ("Saved!" in GREEN, a refused entry in RED).
    void show_status(const char* text, const char* colour);

    QLineEdit* anthropic_ = nullptr;
    QLineEdit* openai_ = nullptr;
    QLineEdit* iterations_ = nullptr;
    QLineEdit* precision_ = nullptr;
    QComboBox* profile_ = nullptr;
    QComboBox* opponents_ = nullptr;
    QSlider* range_slider_ = nullptr;
    QLabel* range_percent_ = nullptr;
    QLineEdit* range_text_ = nullptr;
    QLabel* range_note_ = nullptr;
    QCheckBox* debug_ = nullptr;
    QKeySequenceEdit* hotkey_ = nullptr;
    QCheckBox* on_top_ = nullptr;
    QCheckBox* compact_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* clear_timer_ = nullptr;
};

// The pages the help lines open.
inline constexpr const char* ANTHROPIC_KEYS_PAGE = "console.anthropic.com/settings/keys";
inline constexpr const char* OPENAI_KEYS_PAGE = "platform.openai.com/api-keys";

} // namespace feltwise::desktop
