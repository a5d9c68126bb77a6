#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::Icons {

// Every symbol name the application draws, with the freedesktop icon (Adwaita) that stands for
// it, or an empty name where no Adwaita icon keeps the symbol's meaning and the symbol is drawn
// here. A view names symbols only through this table.
const std::vector<std::pair<std::string_view, std::string_view>>& table();
std::optional<std::string_view> themeName(std::string_view symbol);  // none for an unknown symbol

// Points the icon search at the system's icon folders with Adwaita as the theme, so that the
// symbols resolve also where no desktop is running (offscreen, under Xvfb).
void install();

QIcon icon(std::string_view symbol);
// The symbol drawn in one colour, `size` points square, for a device pixel ratio.
QPixmap pixmap(std::string_view symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

// The icon the desktop gives for the file or bundle at `path`.
QPixmap fileIcon(const std::string& path, int size, qreal devicePixelRatio = 1.0);

}  // namespace brimvale::Icons
