/*
 * Turns symbol names into icons and tinted pixmaps. A name is looked up in one static table: a
 * theme name goes to QIcon::fromTheme, an empty one to an engine that draws the shape by hand.
 * pixmap() builds on icon(), reduces the result to a silhouette in one colour and keeps it in
 * QPixmapCache, which fileIcon() shares under another key prefix. install() has to run before
 * pixmaps are requested, because the cache keys do not contain the theme and an early result would
 * stay.
 */
#include "widgets/icons.hpp"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>

#include <cstdio>

#include "widgets/style.hpp"

namespace brimvale::Icons {

const std::vector<std::pair<std::string_view, std::string_view>>& table() {
    // Built on the first call and kept for the life of the program. The views point into string
    // literals, so names taken from a row stay valid too.
    static const std::vector<std::pair<std::string_view, std::string_view>> rows{
        // Panes.
        {"gauge.with.dots.needle.50percent", "power-profile-balanced-symbolic"},
        {"checklist", "selection-mode-symbolic"},
        {"chart.line.uptrend.xyaxis", "power-profile-performance-symbolic"},
        {"list.bullet.clipboard", "edit-paste-symbolic"},
        {"hand.raised", "action-unavailable-symbolic"},
        {"bell.badge", "preferences-system-notifications-symbolic"},
        {"square.grid.2x2", "view-app-grid-symbolic"},
        {"puzzlepiece.extension", "application-x-addon-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"hammer", "applications-engineering-symbolic"},
        {"arrow.triangle.branch", "media-playlist-shuffle-symbolic"},
        {"mug", "emoji-food-symbolic"},
        {"shippingbox", "package-x-generic-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"doc.badge.ellipsis", "text-x-generic-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"photo.on.rectangle.angled", "image-x-generic-symbolic"},
        {"bubble.left.and.bubble.right", "user-available-symbolic"},
        {"icloud", "weather-overcast-symbolic"},
        {"envelope", "mail-unread-symbolic"},
        {"externaldrive", "drive-harddisk-usb-symbolic"},
        {"chart.bar.doc.horizontal", "view-grid-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
        // Safety levels.
        {"checkmark.shield", "security-high-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"info.circle", "help-about-symbolic"},
        // The window, its panes and menus.
        {"internaldrive", "drive-harddisk-system-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"bookmark", "user-bookmarks-symbolic"},
        {"square.and.arrow.up", "document-send-symbolic"},
        {"checkmark.circle.fill", "emblem-default-symbolic"},
        {"checkmark.circle", "object-select-symbolic"},
        {"checkmark.seal", "emblem-default-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"lock.shield", "changes-prevent-symbolic"},
        {"chart.bar.xaxis", "view-sort-descending-symbolic"},
        // Cleaning, uninstalling and putting back.
        {"trash", "user-trash-symbolic"},
        {"trash.slash", "edit-clear-all-symbolic"},
        {"terminal", "utilities-terminal-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"exclamationmark.circle.fill", "emblem-important-symbolic"},
        {"exclamationmark.circle", "emblem-important-symbolic"},
        {"app.badge", "application-x-executable-symbolic"},
        {"arrow.uturn.backward.circle", "edit-undo-symbolic"},
        {"xmark", "window-close-symbolic"},
        // The overview, the disks, the history, the storage map and the exclusions.
        {"sparkle.magnifyingglass", "system-search-symbolic"},
        {"network", "network-server-symbolic"},
        {"opticaldiscdrive", "media-optical-symbolic"},
        {"eject.fill", "media-eject-symbolic"},
        {"arrow.up.right.circle.fill", ""},
        {"arrow.down.right.circle.fill", ""},
        {"arrow.up", ""},
        {"arrow.down", ""},
        {"square.grid.3x3.topleft.filled", "view-grid-symbolic"},
        {"list.bullet", "view-list-bullet-symbolic"},
        {"folder.fill", "folder-symbolic"},
        {"folder", "folder-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"minus.circle", ""},
        {"plus", "list-add-symbolic"},
        {"bell", "preferences-system-notifications-symbolic"},
        {"bell.slash", "notifications-disabled-symbolic"},
    };
    return rows;
}

std::optional<std::string_view> themeName(std::string_view symbol) {
    // A linear scan in which the first matching row wins. The result has three cases that icon()
    // tells apart: "xmark" gives a theme name, "minus.circle" gives a present but empty name, and
    // an unlisted symbol gives nullopt.
    for (const auto& [name, theme] : table())
        if (name == symbol) return theme;
    return std::nullopt;
}

namespace {

// The symbols for which Adwaita has no icon that keeps their meaning (its arrows are chevrons,
// its minus a bare dash), drawn on a 16-point grid in one colour, tinted like its symbolic icons.
void drawSymbolShape(QPainter& p, std::string_view symbol) {
    p.setRenderHint(QPainter::Antialiasing);
    // Black supplies nothing but alpha here, since the engine's paint() replaces the colour
    // afterwards. The brush is reset because the disc branch leaves a filled one.
    auto stroke = [&p](qreal width) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    // A shaft, then the head as one polyline through the tip, so that the round join applies
    // there.
    auto arrow = [&p](QPointF from, QPointF to, QPointF wing1, QPointF wing2) {
        p.drawLine(from, to);
        p.drawPolyline(QPolygonF{wing1, to, wing2});
    };
    // A symbol whose table row has an empty name needs a branch here; without one the image stays
    // transparent and the icon is blank.
    if (symbol == "minus.circle") {
        stroke(1.5);
        // The pen straddles the outline: 6.75 plus half of 1.5 reaches 7.5, the radius of the
        // filled discs below.
        p.drawEllipse(QPointF(8, 8), 6.75, 6.75);
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (symbol == "arrow.up.right.circle.fill" || symbol == "arrow.down.right.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(8, 8), 7.5, 7.5);
        // The arrow is cut out of the disc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Restores a pen after the disc's NoPen. In Clear mode the stroke erases what it covers,
        // and the mode stays set until the caller changes it.
        stroke(1.75);
        // y grows downwards, so going from (5, 11) to (11, 5) points up and to the right. Both
        // wings end 4.5 from the tip, along the axes.
        if (symbol == "arrow.up.right.circle.fill")
            arrow({5, 11}, {11, 5}, {6.5, 5}, {11, 9.5});
        else
            arrow({5, 5}, {11, 11}, {6.5, 11}, {11, 6.5});
    } else if (symbol == "arrow.up") {
        stroke(1.75);
        arrow({8, 14}, {8, 2.5}, {3.5, 7}, {12.5, 7});
    } else if (symbol == "arrow.down") {
        stroke(1.75);
        arrow({8, 2}, {8, 13.5}, {3.5, 9}, {12.5, 9});
    }
}

// An icon engine that stores no picture, just the symbol name. It redraws the shape for the
// requested size and reads the palette while painting, so a palette change shows at the next
// paint.
class DrawnSymbolEngine : public QIconEngine {
  public:
    explicit DrawnSymbolEngine(std::string_view symbol) : symbol_(symbol) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Drawn apart first: a cut-out must not clear what lies under the icon.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Sized in device pixels to stay sharp: a 16 by 16 rect at ratio 2 gives a 32 by 32 image,
        // and the scale below becomes 2.
        QImage image(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The scope ends this painter before the image is drawn onto the target.
            QPainter p(&image);
            p.scale(image.width() / 16.0, image.height() / 16.0);
            drawSymbolShape(p, symbol_);
            // SourceIn keeps the alpha already drawn and takes the colour from the fill, so the
            // black shape becomes the text colour and the cut-outs stay empty.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(
                QRectF(0, 0, 16, 16),
                QApplication::palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                              QPalette::WindowText));
        }
        // Set after the drawing, because the scale to the 16-point grid counts raw pixels.
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);  // the default leaves it undefined
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    // The copy needs nothing but the name; the caller owns it.
    QIconEngine* clone() const override { return new DrawnSymbolEngine(symbol_); }

  private:
    // An owned copy, because the engine can outlive the characters behind the view it was built
    // from.
    std::string symbol_;
};

}  // namespace

void install() {
    // The two folders are appended, so paths already configured are searched first, and a second
    // call adds no duplicates.
    QStringList paths = QIcon::themeSearchPaths();
    for (const char* folder : {"/usr/share/icons", "/usr/local/share/icons"})
        if (!paths.contains(folder)) paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // Serves names that the current theme lacks, which matters when a desktop's own theme is kept
    // below.
    QIcon::setFallbackThemeName("Adwaita");
    // Offscreen and bare X sessions name no theme; a desktop that names one keeps it.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
}

QIcon icon(std::string_view symbol) {
    const auto theme = themeName(symbol);
    if (!theme) {
        // A string_view need not end in a null character, so the length is passed with %.*s.
        std::fprintf(stderr, "brimvale: no icon for the symbol %.*s\n", static_cast<int>(symbol.size()),
                     symbol.data());
        return QIcon::fromTheme("image-missing");
    }
    // The QIcon takes ownership of the engine.
    if (theme->empty()) return QIcon(new DrawnSymbolEngine(symbol));
    return QIcon::fromTheme(Style::qt(*theme));
}

QPixmap pixmap(std::string_view symbol, int size, const QColor& colour, qreal devicePixelRatio) {
    // The four arguments all shape the picture, so they all belong in the key. "xmark" at size 11
    // in opaque white at ratio 2 gives "sym:xmark:11:ffffffff:2"; the hexadecimal part includes
    // the alpha.
    const QString key = QStringLiteral("sym:%1:%2:%3:%4")
                            .arg(Style::qt(symbol))
                            .arg(size)
                            .arg(colour.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap out;
    if (QPixmapCache::find(key, &out)) return out;
    // Rounded to whole pixels: 11 points at ratio 1.5 are 16.5, which becomes 17.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap shape = icon(symbol).pixmap(QSize(pixels, pixels));
    out = QPixmap(pixels, pixels);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        // The target rectangle scales the shape to the full square if the icon delivers another
        // size.
        p.drawPixmap(QRect(0, 0, pixels, pixels), shape);
        // Recolours by alpha alone, so the theme icon's own colours, or the palette colour of a
        // drawn symbol, do not survive.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), colour);
    }
    // Makes the pixmap measure in points again: 22 pixels at ratio 2 are laid out as 11.
    out.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, out);
    return out;
}

QPixmap fileIcon(const std::string& path, int size, qreal devicePixelRatio) {
    // The path stands for the file, so a changed icon at the same path is not seen while the entry
    // remains cached.
    const QString key =
        QStringLiteral("file:%1:%2:%3").arg(QString::fromStdString(path)).arg(size).arg(devicePixelRatio);
    QPixmap out;
    if (QPixmapCache::find(key, &out)) return out;
    // Created at the first cache miss and reused afterwards.
    static QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(QString::fromStdString(path)));
    if (icon.isNull()) icon = QIcon::fromTheme("application-x-executable");
    out = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPixmapCache::insert(key, out);
    return out;
}

}  // namespace brimvale::Icons
