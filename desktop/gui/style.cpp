/*
 * Builds the shared widgets and styles of the desktop windows from the palette colours. Each
 * factory creates a new widget without a parent, sets its font through app_font and its colours
 * through a style sheet, and returns it for the caller's layout to take over.
 * install_font_substitutes and configure_dark_combobox_style change application-wide state
 * instead, and so belong after the QApplication exists.
 */
#include "desktop/gui/style.hpp"

#include "desktop/app_settings.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace feltwise::desktop {

QFont app_font(const char* family, int points, bool bold) {
    QFont font{QString(family)};
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Qt falls back to these families when a font asking for "Segoe UI" or "Consolas" cannot find it
// installed. The change affects only fonts resolved after this call.
void install_font_substitutes() {
    QFont::insertSubstitution("Segoe UI", "DejaVu Sans");
    QFont::insertSubstitution("Consolas", "DejaVu Sans Mono");
}

void configure_dark_combobox_style() {
    const QString style =
        QString("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 2px 4px;"
                " selection-background-color: %1; selection-color: %2; }"
                "QComboBox::drop-down { border: none; width: 16px; }"
                // The arrow, a small triangle in TEXT_DIM drawn by its borders: a styled
                // drop-down no longer draws the platform's arrow.
                "QComboBox::down-arrow { width: 0px; height: 0px; border-left: 4px solid "
                "transparent;"
                " border-right: 4px solid transparent; border-top: 5px solid %4; }"
                "QComboBox QAbstractItemView { background: %1; color: %2;"
                " selection-background-color: %1; selection-color: %2; border: 1px solid %3; }")
            .arg(palette::BG2, palette::TEXT, palette::BORDER, palette::TEXT_DIM);
    // The rules are appended to the application's existing sheet rather than replacing it, so
    // earlier rules stay in force and a second call appends them again.
    qApp->setStyleSheet(qApp->styleSheet() + style);
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* styled_label(const QString& text, const char* family, int points, const char* fg,
                     const char* bg, bool bold) {
    auto* l = new QLabel(text);
    l->setFont(app_font(family, points, bold));
    l->setStyleSheet(QString("color: %1; background: %2;").arg(fg, bg));
    return l;
}

// setFlat removes the raised bevel, and the style passed in supplies all the colours.
QPushButton* flat_button(const QString& text, const QFont& font, const QString& style) {
    auto* b = new QPushButton(text);
    b->setFont(font);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

// The hover colour is GREEN_HOVER only when the text of bg equals palette::GREEN, compared by
// content. Any other bg hovers in its own colour and so shows no hover change.
QString green_button_style(const char* bg, const char* padding) {
    return QString("QPushButton { color: white; background: %1; border: none; padding: %3; }"
                   "QPushButton:hover, QPushButton:pressed { background: %2; }"
                   "QPushButton:disabled { color: white; background: %1; }")
        .arg(bg, std::string(bg) == palette::GREEN ? palette::GREEN_HOVER : bg, padding);
}

QCheckBox* styled_check_box(const QString& text) {
    auto* box = new QCheckBox(text);
    box->setFont(app_font("Segoe UI", 9));
    // When checked, the indicator fills with TEXT_DIM; unchecked, it shows BG2 inside a BORDER
    // frame.
    box->setStyleSheet(QString("QCheckBox { color: %1; background: %2; }"
                               "QCheckBox::indicator { background: %3; border: 1px solid %4; }"
                               "QCheckBox::indicator:checked { background: %1; }")
                           .arg(palette::TEXT_DIM, palette::BG, palette::BG2, palette::BORDER));
    return box;
}

QLineEdit* styled_entry(bool masked) {
    auto* e = new QLineEdit;
    e->setFont(app_font("Consolas", 10));
    e->setFrame(false);
    e->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: none; padding: 3px; }")
                         .arg(palette::TEXT, palette::BG2));
    if (masked) {
        e->setEchoMode(QLineEdit::Password);
        // The password rule is appended to the sheet set above, so the colours and the padding
        // still apply to masked entries.
        e->setStyleSheet(e->styleSheet() + "QLineEdit { lineedit-password-character: 42; }");
    }
    return e;
}

QLabel* item_label(const std::string& name, const std::string& value) {
    // The value is HTML-escaped inside the rich text, while the "value" property keeps it raw. A
    // value "<5" therefore displays as text instead of being read as markup, and still reads back
    // from the property as "<5".
    auto* item = new QLabel(
        QString("<span style='color:%1'>%2: </span>"
                "<span style='color:%3'>%4</span>")
            .arg(palette::TEXT_DIM, qtext(name), palette::TEXT, qtext(value).toHtmlEscaped()));
    item->setObjectName(QString("item_") + qtext(name));
    item->setProperty("value", qtext(value));
    item->setFont(app_font("Segoe UI", 9));
    item->setStyleSheet(QString("background: %1;").arg(palette::BG2));
    return item;
}

} // namespace feltwise::desktop
