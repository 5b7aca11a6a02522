// The kit's pictures: logos, kind symbols and provider logos drawn as
// templates (only their shape counts) and tinted, named by the artwork rule
// of kit/tile.h; and system symbols, taken from the desktop's icon theme by
// their freedesktop names, with our own drawings when the theme has none.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/colour.h"

namespace norvo::app_kit {

// Whether a picture of that name ("os.ubuntu", "kind.nas") exists.
bool hasArtwork(std::string_view name);
// The colour named "<artwork>.fill" or "<artwork>.mark", when the table has it.
std::optional<kit::AdaptiveColour> artworkColour(std::string_view name);
// Draws the picture scaled to fit `box`, in `tint`; nothing when it does not exist.
void drawArtwork(QPainter& painter, const QRectF& box, std::string_view name, const QColor& tint);

// The freedesktop icon name of a system symbol ("magnifyingglass" → "edit-find").
QString symbolIconName(std::string_view symbol);
QIcon symbolIcon(std::string_view symbol);
// Draws the symbol as a template in `tint`.
void drawSymbol(QPainter& painter, const QRectF& box, std::string_view symbol, const QColor& tint);
// An icon that `make` makes at the icon's first use.
QIcon deferredIcon(std::function<QIcon()> make);
// Our own picture `source` in `pixels`, as `draw` paints it on transparency,
// or as an earlier start kept it (see rememberSymbolPictures).
QPixmap keptPicture(const QString& source, const QSize& pixels, const std::function<void(QPainter&)>& draw);
// Looks the symbols up in the icon theme ahead of their first drawing.
void prepareSymbols(const std::vector<std::string_view>& symbols);
// Keeps in the file at `path` which symbols the icon theme lacked, and asks
// the theme for them no more while the themes stay as they were.
void rememberThemeAnswers(const std::string& path);
// Keeps in the file at `path` our own pictures as they were drawn, tinted, and
// draws them from there at later starts while the icon themes and the program
// stay as they were. After rememberThemeAnswers, whose stamp it shares.
void rememberSymbolPictures(const std::string& path);
// Drops every symbol looked up and what was remembered, as a new start has them.
void forgetSymbolsForTesting();
// How many of our own symbols were parsed since the last forgetting.
int symbolsParsedForTesting();

}  // namespace norvo::app_kit
