#pragma once
// The look every desktop window shares: the fonts, the dark drop-downs, and the labels,
// buttons, entries and check boxes drawn in the palette (app_settings.hpp).

#include <QFont>
#include <QString>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace feltwise::desktop {

// The application's fonts: "Segoe UI" and "Consolas" as asked, with DejaVu Sans and DejaVu Sans
// Mono standing in where they are missing. Call once after the QApplication exists.
void install_font_substitutes();

// The flat dark look of every read-only drop-down of the application.
void configure_dark_combobox_style();

// A font of the family and point size, bold when asked.
QFont app_font(const char* family, int points, bool bold = false);

// UTF-8 text as a QString.
QString qtext(const std::string& text);

// A label in the font, the text colour `fg` on `bg`.
QLabel* styled_label(const QString& text, const char* family, int points, const char* fg,
                     const char* bg, bool bold = false);

// A flat button with a hand cursor.
QPushButton* flat_button(const QString& text, const QFont& font, const QString& style);

// The green button style ("Calculate", "Save Settings"): white on `bg`, GREEN_HOVER when
// active for the green one; the disabled state keeps the colours.
QString green_button_style(const char* bg, const char* padding);

// A check box in TEXT_DIM on BG with a BG2 box.
QCheckBox* styled_check_box(const QString& text);

// An entry in "Consolas" 10, TEXT on BG2 without a frame; `masked` shows every character as
// "*".
QLineEdit* styled_entry(bool masked);

// A label "Name: value" (name in TEXT_DIM, value in TEXT, "Segoe UI" 9 on BG2) named
// "item_<name>" whose property "value" holds the value.
QLabel* item_label(const std::string& name, const std::string& value);

} // namespace feltwise::desktop
