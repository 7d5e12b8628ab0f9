/*
 * Builds the results area's widgets from a PanelState. make_panel switches on the state's kind:
 * nullptr for Empty, the compact or full equity panel for Result, and the error or pause panel for
 * the other two kinds. Each panel is a new parentless QFrame, so the caller takes ownership, for
 * example by adding it to a layout. Each frame's style sheet is keyed to its own object name, so
 * the background rule stays on that frame and the labels inside keep the backgrounds styled_label
 * gives them.
 */
#include "desktop/gui/result_panel.hpp"

#include "desktop/app_settings.hpp"
#include "desktop/gui/style.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace feltwise::desktop {
namespace {

// Only the equity, the street and the players.
QWidget* compact_result(const ResultView& view) {
    auto* panel = new QFrame;
    panel->setObjectName("equity_panel");
    // An unscoped "background" rule would cascade to every child widget; the "#equity_panel"
    // selector limits it to this frame. The compact margins (8, 6) are tighter than the full
    // panel's 14 on every side.
    panel->setStyleSheet(QString("#equity_panel { background: %1; }").arg(palette::BG2));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    auto* big = styled_label(qtext(view.equity_text), "Segoe UI", 24, view.equity_colour,
                             palette::BG2, true);
    big->setObjectName("equity_value");
    big->setAlignment(Qt::AlignCenter);
    column->addWidget(big);
    // The stretches on both sides centre the Street and Players items under the figure.
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch();
    row->addWidget(item_label("Street", view.street));
    row->addWidget(item_label("Players", view.player_count));
    row->addStretch();
    column->addLayout(row);
    return panel;
}

QWidget* full_result(const ResultView& view) {
    auto* panel = new QFrame;
    panel->setObjectName("equity_panel");
    panel->setStyleSheet(QString("#equity_panel { background: %1; }").arg(palette::BG2));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    auto* caption = styled_label("EQUITY", "Segoe UI", 9, palette::TEXT_DIM, palette::BG2);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* big = styled_label(qtext(view.equity_text), "Segoe UI", 26, view.equity_colour,
                             palette::BG2, true);
    big->setObjectName("equity_value");
    big->setAlignment(Qt::AlignCenter);
    column->addWidget(big);
    // The precision of the figure: "± 0.35" points, or "exact".
    if (!view.precision.empty()) {
        auto* precision =
            styled_label(qtext(view.precision), "Segoe UI", 9, palette::TEXT_DIM, palette::BG2);
        precision->setObjectName("equity_precision");
        precision->setAlignment(Qt::AlignCenter);
        column->addWidget(precision);
    }

    auto* boxes = new QHBoxLayout;
    boxes->setContentsMargins(0, 10, 0, 8);
    boxes->setSpacing(6);
    // Each pair binds a reference to one of the view's strings, so the loop reads them in place;
    // the view outlives the loop.
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"WIN", view.win},
                                      {"LOSS", view.loss},
                                      {"TIE", view.tie}}) {
        auto* box = new QFrame;
        box->setStyleSheet(QString("background: %1;").arg(palette::BG));
        auto* box_column = new QVBoxLayout(box);
        box_column->setContentsMargins(8, 6, 8, 6);
        box_column->setSpacing(0);
        auto* cap = styled_label(name, "Segoe UI", 8, palette::TEXT_DIM, palette::BG);
        cap->setAlignment(Qt::AlignCenter);
        auto* val = styled_label(qtext(value), "Segoe UI", 14, palette::TEXT, palette::BG, true);
        val->setAlignment(Qt::AlignCenter);
        // The object name is the caption with a prefix, giving "stat_WIN", "stat_LOSS" and
        // "stat_TIE".
        val->setObjectName(QString("stat_") + name);
        box_column->addWidget(cap);
        box_column->addWidget(val);
        // Stretch factor 1 on every box shares the row's width equally among the three.
        boxes->addWidget(box, 1);
    }
    column->addLayout(boxes);

    // A one-pixel frame filled with the border colour acts as the separator, with 8 pixels of
    // space above and below.
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background: %1;").arg(palette::BORDER));
    column->addSpacing(8);
    column->addWidget(line);
    column->addSpacing(8);

    // The items hold pointers into the view rather than copies of the strings.
    const std::vector<std::pair<const char*, const std::string*>> items = {
        {"Hero", &view.hero},       {"Board", &view.board}, {"Street", &view.street},
        {"Players", &view.players}, {"Time", &view.time},   {"Range", &view.range},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    // The items fill the grid two per row, at row i / 2 and column i % 2. Six items give three
    // rows: Hero and Board, Street and Players, Time and Range. For example, i = 3 (Players) lands
    // at row 1, column 1.
    for (std::size_t i = 0; i < items.size(); ++i) {
        grid->addWidget(item_label(items[i].first, *items[i].second), static_cast<int>(i / 2),
                        static_cast<int>(i % 2), Qt::AlignLeft);
    }
    column->addLayout(grid);
    return panel;
}

QWidget* error_panel(const PanelState& state, bool compact) {
    auto* panel = new QFrame;
    panel->setObjectName("error_panel");
    panel->setStyleSheet(
        QString("#error_panel { background: #3d1f1f; border: 1px solid %1; }").arg(palette::RED));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(4);
    auto* code_label =
        styled_label(qtext(state.error_code), "Segoe UI", 12, "#e74c3c", "#3d1f1f", true);
    code_label->setObjectName("error_code");
    auto* text = styled_label(qtext(state.error_description), "Segoe UI", 10, "#e0a0a0", "#3d1f1f");
    text->setObjectName("error_description");
    text->setWordWrap(true);
    // In the compact view, wrapped text is capped at COMPACT_WIDTH - 40 = 200 pixels, so it fits
    // the 240-pixel window; the full view caps it at 320.
    text->setMaximumWidth(compact ? COMPACT_WIDTH - 40 : 320);
    column->addWidget(code_label);
    column->addWidget(text);
    return panel;
}

QWidget* pause_panel(const PanelState& state, bool compact) {
    auto* panel = new QFrame;
    panel->setObjectName("pause_panel");
    panel->setStyleSheet(QString("#pause_panel { background: %1; border: 1px solid %2; }")
                             .arg(palette::BG2, palette::YELLOW));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(4);
    auto* title =
        styled_label("FOLLOWING PAUSED", "Segoe UI", 11, palette::YELLOW, palette::BG2, true);
    auto* text = styled_label(qtext(state.pause_text), "Segoe UI", 10, palette::TEXT, palette::BG2);
    text->setObjectName("pause_text");
    text->setWordWrap(true);
    // The same width caps as the error panel: 200 pixels when compact, 320 otherwise.
    text->setMaximumWidth(compact ? COMPACT_WIDTH - 40 : 320);
    column->addWidget(title);
    column->addWidget(text);
    return panel;
}

} // namespace

QWidget* make_panel(const PanelState& state, bool compact) {
    switch (state.kind) {
    case PanelState::Kind::Empty:
        // An empty area gives the caller no widget, so a null result must be checked before it is
        // added anywhere.
        return nullptr;
    case PanelState::Kind::Result:
        return compact ? compact_result(state.result) : full_result(state.result);
    case PanelState::Kind::Error:
        return error_panel(state, compact);
    case PanelState::Kind::Paused:
        return pause_panel(state, compact);
    }
    // Reached only for a kind outside the four enumerators, which then gets no panel, the same as
    // Empty.
    return nullptr;
}

} // namespace feltwise::desktop
