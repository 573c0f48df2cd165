// Draws the programs' pictures: the named icons at 16 and 32 pixels into
// <resources>/Icons/16 and <resources>/Icons/32, and the picture of a track
// without artwork into <resources>/nocover.png. The PNG files are kept in
// the repository; run this again after changing a drawing:
//   sv_makeicons <repository>/resources

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Every drawing works on a 32 x 32 canvas.
using TDraw = std::function<void(QPainter&)>;

// Most shapes pair a fill colour with its darker partner as the outline, which keeps them readable
// on light and dark backgrounds alike.
const QColor kBlue(0x2f, 0x6f, 0xb5);
const QColor kBlueDark(0x1f, 0x4c, 0x80);
const QColor kGreen(0x2e, 0x9e, 0x44);
const QColor kGreenDark(0x1d, 0x6b, 0x2d);
const QColor kRed(0xd0, 0x46, 0x3b);
const QColor kRedDark(0x96, 0x2b, 0x23);
const QColor kGrey(0x6b, 0x72, 0x80);
const QColor kGreyDark(0x40, 0x45, 0x4f);
const QColor kYellow(0xf2, 0xc1, 0x4e);
const QColor kYellowDark(0xb5, 0x85, 0x1c);
const QColor kPaper(0xfb, 0xfb, 0xfb);
const QColor kPaperEdge(0x7d, 0x83, 0x8c);

// Widths are in canvas units and shrink with the painter's scale: a width of 3 is 3 pixels in the
// 32 pixel icon and 1.5 in the 16 pixel one.
QPen Pen(const QColor& c, double w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The outline is centred on the path, so half its width lies outside the shape; drawings near the
// canvas edge must leave room for that. The pen and brush stay set afterwards, so code that draws
// directly next has to choose its own.
void Fill(QPainter& p, const QPainterPath& path, const QColor& fill, const QColor& edge, double w = 1.5)
{
    p.setPen(Pen(edge, w));
    p.setBrush(fill);
    p.drawPath(path);
}

// Returns a path instead of drawing, so that callers can unite or subtract it before filling.
QPainterPath Rounded(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Closing the path adds the outline from the last point back to the first, so callers list each
// corner once.
QPainterPath Poly(std::initializer_list<QPointF> pts)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(pts)));
    path.closeSubpath();
    return path;
}

// A sheet of paper with its top right corner folded.
void Page(QPainter& p, const QRectF& r)
{
    // The fold takes 32 % of the width: on a page 19 wide it is about 6 units. The sheet leaves
    // that corner out, and the darker triangle drawn next fills the flap in.
    const double f = r.width() * 0.32;
    const QPainterPath sheet = Poly({r.topLeft(), {r.right() - f, r.top()}, {r.right(), r.top() + f}, r.bottomRight(),
                                     r.bottomLeft()});
    Fill(p, sheet, kPaper, kPaperEdge);
    const QPainterPath fold = Poly({{r.right() - f, r.top()}, {r.right() - f, r.top() + f}, {r.right(), r.top() + f}});
    Fill(p, fold, QColor(0xdd, 0xe1, 0xe6), kPaperEdge);
}

void Folder(QPainter& p, const QRectF& r)
{
    // The tab is 22 % of the height, and the front panel starts 1.9 tabs down. For a folder 21
    // high that is 4.6 and 8.8 units, so the darker back shows only as the tab and a strip above
    // the front.
    const double tab = r.height() * 0.22;
    QPainterPath back;
    back.moveTo(r.left(), r.top() + tab);
    back.lineTo(r.left(), r.top() + 2);
    back.quadTo(r.left(), r.top(), r.left() + 2, r.top());
    back.lineTo(r.left() + r.width() * 0.38, r.top());
    back.lineTo(r.left() + r.width() * 0.48, r.top() + tab);
    back.lineTo(r.right(), r.top() + tab);
    back.lineTo(r.right(), r.bottom());
    back.lineTo(r.left(), r.bottom());
    back.closeSubpath();
    Fill(p, back, kYellowDark.lighter(140), kYellowDark);
    // The height shrinks by as much as the top moves down, which keeps the front's bottom edge on
    // the back's.
    Fill(p, Rounded(QRectF(r.left(), r.top() + tab * 1.9, r.width(), r.height() - tab * 1.9), 1.5), kYellow,
         kYellowDark);
}

// A round badge with a white plus, bottom right.
void PlusBadge(QPainter& p, const QPointF& c, double r)
{
    p.setPen(Pen(kGreenDark, 1.2));
    p.setBrush(kGreen);
    p.drawEllipse(c, r, r);
    // The plus grows with the badge. At radius 7 the stroke is 3.15 wide and each arm 3.85 long;
    // with the round cap it reaches about 5.4, which leaves a green rim.
    p.setPen(Pen(Qt::white, r * 0.45));
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.55));
}

QPainterPath Star(const QPointF& c, double outer, double inner)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        // Ten corners 36 degrees apart, beginning at -90 degrees, which is straight up because y
        // grows downwards. Even corners lie on the outer radius and odd ones on the inner, so the
        // first is a point at (c.x, c.y - outer).
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 ? inner : outer;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

// An arrow along +x from (0,0) of the given length, drawn after the
// painter was turned; width is the shaft's.
QPainterPath ArrowRight(double length, double shaft, double head)
{
    // The length includes the head, so it must be greater than the head's. With 24, 6 and 9 the
    // shaft ends at x = 15, the head's corners lie at y = -6.75 and 6.75, and the tip is at 24.
    return Poly({{0, -shaft / 2}, {length - head, -shaft / 2}, {length - head, -head * 0.75}, {length, 0},
                 {length - head, head * 0.75}, {length - head, shaft / 2}, {0, shaft / 2}});
}

// The point given is the middle of the tail, not the tip. Angles turn clockwise on screen: 90
// points down, so starting at (16, 4) with length 24 the tip is at (16, 28).
void Arrow(QPainter& p, const QPointF& from, double angleDeg, double length, const QColor& fill, const QColor& edge)
{
    p.save();
    // Moving first and turning second makes the turn pivot on the tail; the other order would
    // swing the starting point around the canvas corner.
    p.translate(from);
    p.rotate(angleDeg);
    Fill(p, ArrowRight(length, 6, 9), fill, edge, 1.3);
    p.restore();
}

// An arc with an arrow head at its end, angles in degrees (clockwise from 3
// o'clock as QPainter counts them, negative is clockwise on screen).
void CircularArrow(QPainter& p, const QPointF& c, double r, double startDeg, double spanDeg, const QColor& color)
{
    QPainterPath arc;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Without this move, arcTo would first draw a line from (0, 0) to the start of the arc.
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    p.setPen(Pen(color, 4));
    // A brush left from an earlier shape would fill the area between the arc and its chord.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    // The head points along the arc's direction at its end.
    const double end = (startDeg + spanDeg) * M_PI / 180.0;
    // Arc angles grow counter-clockwise while y grows downwards, hence the minus for y. Start 100
    // and span -300 end at -200 degrees, the same as 160: with centre (16, 16.5) and radius 10 the
    // arc ends near (6.6, 13.1).
    const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
    // The tangent is the derivative of the arc's position, turned round for a negative span. In
    // the same example it is about (0.34, -0.94): the head points up and slightly right, as a
    // clockwise arrow must on the left side.
    const double dir = spanDeg < 0 ? -1.0 : 1.0;
    const QPointF tangent(-std::sin(end) * dir, -std::cos(end) * dir);
    const QPointF normal(std::cos(end), -std::sin(end));
    // The base straddles the end of the arc, 5.5 units to each side, and the point lies 6.5 units
    // beyond it. The head therefore needs free space after the span.
    const QPainterPath head = Poly({tip + tangent * 6.5, tip + normal * 5.5, tip - normal * 5.5});
    p.setPen(Pen(color, 1));
    p.setBrush(color);
    p.drawPath(head);
}

void Floppy(QPainter& p, const QRectF& r, const QColor& body, const QColor& edge)
{
    // The parts are placed as fractions of the rectangle and drawn from back to front: body with a
    // cut corner, metal shutter, the slot in it, then the paper label. At width 24 the cut is 4.8
    // units.
    const double c = r.width() * 0.2;
    Fill(p, Poly({r.topLeft(), {r.right() - c, r.top()}, {r.right(), r.top() + c}, r.bottomRight(), r.bottomLeft()}),
         body, edge);
    const double w = r.width(), h = r.height();
    Fill(p, Rounded(QRectF(r.left() + w * 0.25, r.top() + 1, w * 0.45, h * 0.3), 1), QColor(0xd8, 0xdc, 0xe2),
         edge, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(edge);
    p.drawRect(QRectF(r.left() + w * 0.52, r.top() + 3, w * 0.1, h * 0.2));
    Fill(p, Rounded(QRectF(r.left() + w * 0.16, r.top() + h * 0.5, w * 0.68, h * 0.44), 1), kPaper, edge, 1);
}

// The tip stays at the given point, and the angle is the direction from the tip towards the
// eraser: -45 leans the pencil up to the right. The point takes the first 6 units and the eraser
// begins 6 before the end, so the length must be well over 12. At 31 the body runs from 6 to 25.
void Pencil(QPainter& p, const QPointF& tip, double length, double angleDeg)
{
    p.save();
    p.translate(tip);
    p.rotate(angleDeg);
    // Along +x from the tip: point, wood, body, eraser.
    Fill(p, Poly({{0, 0}, {6, -3.2}, {6, 3.2}}), QColor(0xf0, 0xd9, 0xb5), kGreyDark, 1);
    // The dark lead goes over the wood, so it has to come second.
    Fill(p, Poly({{0, 0}, {2.2, -1.2}, {2.2, 1.2}}), kGreyDark, kGreyDark, 0.8);
    Fill(p, QPainterPath(Rounded(QRectF(6, -3.2, length - 12, 6.4), 0.8)), kYellow, kYellowDark, 1);
    Fill(p, Rounded(QRectF(length - 6, -3.2, 5, 6.4), 1.5), QColor(0xe9, 0x8a, 0x9a), QColor(0xa8, 0x4b, 0x5b), 1);
    p.restore();
}

// Open at the top and without a fill, in fixed canvas coordinates. Callers draw it first and let
// an arrow run into it.
void Tray(QPainter& p, const QColor& c)
{
    p.setPen(Pen(c, 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(4, 18);
    tray.lineTo(4, 27);
    tray.lineTo(28, 27);
    tray.lineTo(28, 18);
    p.drawPath(tray);
}

// Radius 13 plus half the outline reaches from 2.25 to 29.75, just inside the canvas.
void CrossInCircle(QPainter& p, const QColor& fill, const QColor& edge)
{
    p.setPen(Pen(edge, 1.5));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 13, 13);
    p.setPen(Pen(Qt::white, 4));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

// The x given is the flat side, whichever way the triangle points. Two of them 12 units apart
// leave a gap of 1: from 4 and 16 they cover 4 to 15 and 16 to 27.
void Triangle(QPainter& p, double x, double dir, const QColor& fill, const QColor& edge)
{
    // dir +1 points right, -1 left; the triangle spans 11 px from x.
    Fill(p, Poly({{x, 7}, {x + 11 * dir, 16}, {x, 25}}), fill, edge, 1.3);
}

// Rows are 7 units apart starting at y = 7. The width counts from the left end of the line at x =
// 11, so 16 ends at 27.
void ListLines(QPainter& p, int rows, double width)
{
    for (int i = 0; i < rows; ++i) {
        const double y = 7 + i * 7;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(6, y), 2.2, 2.2);
        p.setPen(Pen(kGreyDark, 3));
        p.drawLine(QPointF(11, y), QPointF(11 + width, y));
    }
}

// The name becomes the PNG's file name exactly as written, capitals and spaces included. Changing
// one writes a new file and leaves the old one in place.
struct TIcon {
    const char* Name;
    TDraw Draw;
};

// The table of all named icons. Each entry draws on its own blank canvas, so the order of entries
// does not matter, but within an entry later shapes cover earlier ones. Names must be unique,
// since a second entry of the same name would overwrite the first one's file. A new icon needs
// only a new entry here; main writes it in both sizes.
std::vector<TIcon> Icons()
{
    return {
        {"settings",
         [](QPainter& p) {
             QPainterPath gear;
             gear.addEllipse(QPointF(16, 16), 10, 10);
             // Each tooth is built above the origin, from y = -15 to -7, then turned and moved to
             // the centre. Its foot reaches inside the disc of radius 10, so the union has one
             // outline with no seams. Eight steps of 45 degrees complete the circle.
             for (int i = 0; i < 8; ++i) {
                 QPainterPath tooth;
                 tooth.addRoundedRect(QRectF(-3, -15, 6, 8), 1.2, 1.2);
                 gear = gear.united(QTransform().translate(16, 16).rotate(i * 45).map(tooth));
             }
             QPainterPath hole;
             hole.addEllipse(QPointF(16, 16), 4.5, 4.5);
             // Subtracting the hole leaves it transparent instead of painting it in some
             // background colour.
             Fill(p, gear.subtracted(hole), kGrey, kGreyDark, 1.3);
         }},
        {"Plus",
         [](QPainter& p) {
             // Uniting the bars before filling avoids outlines crossing in the middle of the plus.
             QPainterPath plus = Rounded(QRectF(5, 12.5, 22, 7), 2).united(Rounded(QRectF(12.5, 5, 7, 22), 2));
             Fill(p, plus, kGreen, kGreenDark);
         }},
        {"minus", [](QPainter& p) { Fill(p, Rounded(QRectF(5, 12.5, 22, 7), 2), kRed, kRedDark); }},
        {"down", [](QPainter& p) { Arrow(p, QPointF(16, 4), 90, 24, kBlue, kBlueDark); }},
        {"clear", [](QPainter& p) { CrossInCircle(p, QColor(0x8a, 0x8f, 0x98), kGreyDark); }},
        {"Save", [](QPainter& p) { Floppy(p, QRectF(4, 4, 24, 24), kBlue, kBlueDark); }},
        {"left", [](QPainter& p) { Arrow(p, QPointF(28, 16), 180, 24, kBlue, kBlueDark); }},
        {"right", [](QPainter& p) { Arrow(p, QPointF(4, 16), 0, 24, kBlue, kBlueDark); }},
        {"Sort Down",
         [](QPainter& p) {
             p.setPen(Pen(kGreyDark, 3));
             p.drawLine(QPointF(4, 7), QPointF(18, 7));
             p.drawLine(QPointF(4, 14), QPointF(14, 14));
             p.drawLine(QPointF(4, 21), QPointF(10, 21));
             // Arrow has a fixed shaft and head, 6 and 9 wide; this one needs 4 and 8 to fit
             // beside the lines, so the turn is done by hand.
             p.save();
             p.translate(24, 4);
             p.rotate(90);
             Fill(p, ArrowRight(24, 4, 8), kBlue, kBlueDark, 1.1);
             p.restore();
         }},
        {"Reset", [](QPainter& p) { CircularArrow(p, QPointF(16, 16.5), 10, 100, -300, kBlue); }},
        {"new",
         [](QPainter& p) {
             Page(p, QRectF(6, 3, 19, 26));
             Fill(p, Star(QPointF(23, 23), 7.5, 3.3), kYellow, kYellowDark, 1.1);
         }},
        {"open",
         [](QPainter& p) {
             // The path stays open: filling closes it by itself, while the outline gets no line
             // from (25, 14) back to (3, 26). The front flap then covers that part.
             QPainterPath back;
             back.moveTo(3, 26);
             back.lineTo(3, 7);
             back.lineTo(11, 7);
             back.lineTo(13.5, 10);
             back.lineTo(25, 10);
             back.lineTo(25, 14);
             Fill(p, back, kYellowDark.lighter(140), kYellowDark);
             Fill(p, Poly({{3, 26}, {8, 14}, {30, 14}, {25, 26}}), kYellow, kYellowDark);
         }},
        {"edit", [](QPainter& p) { Pencil(p, QPointF(4, 28), 31, -45); }},
        {"import",
         [](QPainter& p) {
             // The arrow comes down from y = 2 to 23 and so stops above the tray's floor at 27.
             Tray(p, kGreyDark);
             Arrow(p, QPointF(16, 2), 90, 21, kGreen, kGreenDark);
         }},
        {"Save2",
         [](QPainter& p) {
             // The rear disk is lighter and drawn first; the front one, 6 units lower and to the
             // left, covers most of it.
             Floppy(p, QRectF(9, 3, 20, 20), kBlue.lighter(130), kBlueDark);
             Floppy(p, QRectF(3, 9, 20, 20), kBlue, kBlueDark);
         }},
        {"Wizard",
         [](QPainter& p) {
             p.setPen(Pen(kGreyDark, 4));
             p.drawLine(QPointF(5, 27), QPointF(20, 12));
             // Paints the wand's end white over the stick already drawn, so it must follow it.
             p.setPen(Pen(Qt::white, 2.2));
             p.drawLine(QPointF(18, 14), QPointF(20, 12));
             Fill(p, Star(QPointF(24, 8), 6, 2.2), kYellow, kYellowDark, 1);
             Fill(p, Star(QPointF(11, 7), 3.5, 1.4), kYellow, kYellowDark, 0.8);
             Fill(p, Star(QPointF(26, 21), 3.5, 1.4), kYellow, kYellowDark, 0.8);
         }},
        {"multiple_action",
         [](QPainter& p) {
             for (int i = 0; i < 3; ++i) {
                 // The rows start at 3, 12.5 and 22; with boxes 7 high the last one ends at 29.
                 const double y = 3 + i * 9.5;
                 Fill(p, Rounded(QRectF(3, y, 7, 7), 1.2), kPaper, kGreyDark, 1.2);
                 p.setPen(Pen(kGreen, 2));
                 p.drawPolyline(QPolygonF({QPointF(4.5, y + 3.5), QPointF(6.3, y + 5.5), QPointF(9.5, y + 1.5)}));
                 p.setPen(Pen(kGreyDark, 3));
                 p.drawLine(QPointF(14, y + 3.5), QPointF(28, y + 3.5));
             }
         }},
        {"Warning",
         [](QPainter& p) {
             // The triangle does not use Fill because it wants a heavier outline. The stroke and
             // dot of the exclamation mark keep a gap between them that must survive halving to 16
             // pixels.
             QPainterPath tri = Poly({{16, 3}, {30, 28}, {2, 28}});
             p.setPen(QPen(kYellowDark, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.setBrush(kYellow);
             p.drawPath(tri);
             p.setPen(Pen(QColor(0x22, 0x22, 0x22), 3.2));
             p.drawLine(QPointF(16, 11), QPointF(16, 19.5));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0x22, 0x22, 0x22));
             p.drawEllipse(QPointF(16, 24.2), 1.9, 1.9);
         }},
        {"Cancel_32px", [](QPainter& p) { CrossInCircle(p, kRed, kRedDark); }},
        {"Fast Forward",
         [](QPainter& p) {
             Triangle(p, 4, 1, kBlue, kBlueDark);
             Triangle(p, 16, 1, kBlue, kBlueDark);
         }},
        {"Rewind",
         [](QPainter& p) {
             // Direction -1 makes the flat side the right one: the triangles cover 28 to 17 and 16
             // to 5, the mirror image of Fast Forward.
             Triangle(p, 28, -1, kBlue, kBlueDark);
             Triangle(p, 16, -1, kBlue, kBlueDark);
         }},
        {"AddList",
         [](QPainter& p) {
             ListLines(p, 3, 16);
             PlusBadge(p, QPointF(24, 24), 7);
         }},
        {"filter",
         [](QPainter& p) {
             Fill(p, Poly({{3, 5}, {29, 5}, {19, 16}, {19, 27}, {13, 24}, {13, 16}}), kBlue.lighter(120), kBlueDark);
         }},
        {"clear2",
         [](QPainter& p) {
             // The two halves of the eraser meet at x = 0 of the turned system, which lies at (16,
             // 15). Restoring before the last line keeps the surface under it level.
             p.save();
             p.translate(16, 15);
             p.rotate(-40);
             Fill(p, Rounded(QRectF(-11, -6, 11, 12), 2), QColor(0xe9, 0x8a, 0x9a), QColor(0xa8, 0x4b, 0x5b));
             Fill(p, Rounded(QRectF(0, -6, 11, 12), 2), kPaper, kGreyDark);
             p.restore();
             p.setPen(Pen(kGreyDark, 2));
             p.drawLine(QPointF(12, 28), QPointF(29, 28));
         }},
        {"export2",
         [](QPainter& p) {
             Tray(p, kGreyDark);
             // The tail is at y = 23 and -90 points up, so the tip ends at 2: the import arrow
             // reversed over the same tray.
             Arrow(p, QPointF(16, 23), -90, 21, kBlue, kBlueDark);
         }},
        {"edit2",
         [](QPainter& p) {
             Page(p, QRectF(4, 3, 19, 26));
             p.setPen(Pen(kPaperEdge, 1.5));
             for (int y : {11, 15, 19})
                 p.drawLine(QPointF(8, y), QPointF(18, y));
             Pencil(p, QPointF(13, 28), 22, -50);
         }},
        {"play", [](QPainter& p) { Fill(p, Poly({{8, 4}, {27, 16}, {8, 28}}), kGreen, kGreenDark); }},
        {"duplicate",
         [](QPainter& p) {
             // The rear page comes first so that the front one overlaps it.
             Page(p, QRectF(11, 3, 17, 21));
             Page(p, QRectF(4, 9, 17, 21));
         }},
        // The main window's own pictures.
        {"addfile",
         [](QPainter& p) {
             Page(p, QRectF(4, 3, 19, 26));
             PlusBadge(p, QPointF(23.5, 23.5), 7);
         }},
        {"addfolder",
         [](QPainter& p) {
             Folder(p, QRectF(2, 5, 25, 21));
             PlusBadge(p, QPointF(24, 24), 7);
         }},
        {"refresh",
         [](QPainter& p) {
             // Two arcs of 150 degrees, the second being the first turned by half a circle. The 30
             // degrees left free after each give its head room.
             CircularArrow(p, QPointF(16, 16), 10, 150, -150, kGreen);
             CircularArrow(p, QPointF(16, 16), 10, -30, -150, kGreen);
         }},
        {"help",
         [](QPainter& p) {
             p.setPen(Pen(kBlueDark, 1.5));
             p.setBrush(kBlue);
             p.drawEllipse(QPointF(16, 16), 13, 13);
             QPainterPath q;
             q.moveTo(11.5, 12.5);
             q.cubicTo(11.5, 6.5, 20.5, 6.5, 20.5, 12);
             q.cubicTo(20.5, 15.5, 16, 15.5, 16, 19);
             p.setPen(Pen(Qt::white, 3.2));
             // Without this the blue brush of the disc would still be set and the question mark's
             // curve would be filled; the dot below needs a brush again.
             p.setBrush(Qt::NoBrush);
             p.drawPath(q);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(16, 24), 2, 2);
         }},
        {"database",
         [](QPainter& p) {
             const QRectF top(5, 3, 22, 8);
             QPainterPath body;
             // The arc from 180 over 180 degrees runs along the bottom from left to right. Its box
             // is centred on y = 25, where the left side ends, so the two join without a step. The
             // top stays open for the lid.
             body.moveTo(5, 7);
             body.lineTo(5, 25);
             body.arcTo(QRectF(5, 21, 22, 8), 180, 180);
             body.lineTo(27, 7);
             Fill(p, body, kGrey.lighter(130), kGreyDark);
             p.setPen(Pen(kGreyDark, 1.3));
             p.setBrush(Qt::NoBrush);
             for (double y : {11.0, 17.0}) {
                 // The lower half of an ellipse marks the edge between two discs; moving to its
                 // start first avoids a stray line from the origin.
                 QPainterPath ring;
                 ring.arcMoveTo(QRectF(5, y, 22, 8), 180);
                 ring.arcTo(QRectF(5, y, 22, 8), 180, 180);
                 p.drawPath(ring);
             }
             // The lid is drawn last to cover the body's open top, and still uses the pen set for
             // the rings.
             p.setBrush(kGrey.lighter(160));
             p.drawEllipse(top);
         }},
        {"tags",
         [](QPainter& p) {
             QPainterPath tag = Poly({{4, 14}, {14, 4}, {28, 4}, {28, 18}, {18, 28}});
             QPainterPath hole;
             hole.addEllipse(QPointF(22.5, 9.5), 2.5, 2.5);
             // The string hole is cut out of the shape, so whatever lies behind the icon shows
             // through.
             Fill(p, tag.subtracted(hole), kYellow, kYellowDark);
         }},
        // The track operations, export and print.
        {"trash",
         [](QPainter& p) {
             Fill(p, Rounded(QRectF(5, 6, 22, 4), 1), kGrey.lighter(130), kGreyDark, 1.3);
             Fill(p, Rounded(QRectF(12, 3, 8, 3.5), 1), kGrey.lighter(130), kGreyDark, 1.2);
             Fill(p, Poly({{7, 11}, {25, 11}, {23, 29}, {9, 29}}), kGrey.lighter(150), kGreyDark, 1.3);
             p.setPen(Pen(kGreyDark, 1.6));
             for (double x : {12.5, 16.0, 19.5})
                 p.drawLine(QPointF(x, 14), QPointF(x, 26));
         }},
        {"folder", [](QPainter& p) { Folder(p, QRectF(2, 5, 28, 22)); }},
        {"movefolder",
         [](QPainter& p) {
             Folder(p, QRectF(6, 7, 24, 20));
             // The arrow runs from x = 1 to 18 and the folder begins at 6, so the arrow is seen
             // entering it and must be drawn after it.
             Arrow(p, QPointF(1, 19), 0, 17, kBlue, kBlueDark);
         }},
        {"print",
         [](QPainter& p) {
             // Three layers: the blank sheet behind, the printer's body over its lower end, and
             // the printed sheet in front. Changing the order would put the feeding paper before
             // the printer.
             Fill(p, QPainterPath(Rounded(QRectF(9, 3, 14, 10), 0.5)), kPaper, kPaperEdge);
             Fill(p, Rounded(QRectF(3, 11, 26, 12), 2.5), kGrey.lighter(140), kGreyDark);
             p.setPen(Qt::NoPen);
             p.setBrush(kGreen);
             p.drawEllipse(QPointF(24.5, 15), 1.5, 1.5);
             Fill(p, QPainterPath(Rounded(QRectF(8, 19, 16, 10), 0.5)), kPaper, kPaperEdge);
             p.setPen(Pen(kPaperEdge, 1.2));
             for (double y : {22.5, 25.5})
                 p.drawLine(QPointF(11, y), QPointF(21, y));
         }},
        {"columns",
         [](QPainter& p) {
             Fill(p, Rounded(QRectF(3, 4, 26, 24), 2), kPaper, kGreyDark);
             p.setPen(Qt::NoPen);
             // The header band is inset by 1 to spare the frame and comes before the vertical
             // lines, which are meant to cross it.
             p.setBrush(kBlue.lighter(130));
             p.drawRect(QRectF(4, 5, 24, 5));
             p.setPen(Pen(kGreyDark, 1.5));
             for (double x : {11.5, 20.5})
                 p.drawLine(QPointF(x, 4), QPointF(x, 28));
             p.setPen(Pen(kPaperEdge, 1.2));
             for (double y : {15.0, 20.0, 25.0})
                 p.drawLine(QPointF(5, y), QPointF(27, y));
         }},
    };
}

// Draws the icon afresh for the requested size instead of shrinking a finished picture, which
// keeps edges crisper. The scale maps the 32 unit canvas to the image: at size 16 the factor is
// 0.5, so a point at (24, 24) lands on (12, 12).
QImage Render(const TDraw& draw, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing; the parts no
    // shape covers stay transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    // Painting is finished explicitly before the image is handed back, as the painter still refers
    // to it.
    p.end();
    return img;
}

// A plain record sleeve with a disc: shown where a track has no artwork.
QImage NoCover()
{
    // Works in real pixels, not on the 32 unit canvas. The format has no alpha, and the background
    // gradient fills the whole square, so no separate clearing is needed.
    constexpr int s = 300;
    QImage img(s, s, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient bg(0, 0, 0, s);
    bg.setColorAt(0, QColor(0xe4, 0xe6, 0xe9));
    bg.setColorAt(1, QColor(0xc4, 0xc8, 0xce));
    p.fillRect(img.rect(), bg);
    const QPointF c(s / 2.0, s / 2.0);
    QRadialGradient disc(c, 110);
    disc.setColorAt(0, QColor(0x55, 0x5a, 0x63));
    disc.setColorAt(1, QColor(0x2c, 0x30, 0x36));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, 110, 110);
    p.setBrush(Qt::NoBrush);
    // Nine grooves with radii from 48 to 104 in steps of 7, all between the label at 38 and the
    // disc's rim at 110. The half-transparent pen lets the disc's shading show through.
    for (int r = 48; r < 106; r += 7) {
        p.setPen(QPen(QColor(0x6a, 0x70, 0x79, 120), 1.2));
        p.drawEllipse(c, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa9, 0xb0, 0xba));
    p.drawEllipse(c, 38, 38);
    p.setBrush(QColor(0xe4, 0xe6, 0xe9));
    p.drawEllipse(c, 5, 5);
    // A light sheen across the grooves.
    QLinearGradient sheen(c - QPointF(80, 80), c + QPointF(80, 80));
    // The sheen fades from nothing to about 16 % white in the middle and back again, running from
    // the upper left to the lower right.
    sheen.setColorAt(0, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 40));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    // Cutting a circle of 40 out of one of 108 keeps the sheen on the grooves: it touches neither
    // the label nor the outermost rim.
    QPainterPath ring;
    ring.addEllipse(c, 108, 108);
    QPainterPath label;
    label.addEllipse(c, 40, 40);
    p.setBrush(sheen);
    p.drawPath(ring.subtracted(label));
    p.end();
    return img;
}

// The preview volume slider's groove: a rounded bar from quiet to loud.
QImage VolumeBack()
{
    QImage img(120, 8, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 120, 0);
    g.setColorAt(0, QColor(0x9a, 0xb8, 0xd6));
    g.setColorAt(1, QColor(0x2f, 0x64, 0x96));
    p.setPen(QPen(QColor(0x4a, 0x5a, 0x6a), 1));
    p.setBrush(g);
    // The inset of half a pixel puts the 1 pixel outline on whole pixels, from 0 to 120 across. A
    // radius of 3.5 is half the bar's height of 7, so the ends are full half circles.
    p.drawRoundedRect(QRectF(0.5, 0.5, 119, 7), 3.5, 3.5);
    p.end();
    return img;
}

// Its thumb: a square knob.
QImage VolumeSlider()
{
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 32);
    g.setColorAt(0, QColor(0xfa, 0xfa, 0xfa));
    g.setColorAt(1, QColor(0xc4, 0xc9, 0xcf));
    p.setPen(QPen(QColor(0x55, 0x5d, 0x66), 2));
    p.setBrush(g);
    // With a pen 2 wide, an inset of 2 makes the outline cover pixels 1 to 31, so nothing is cut
    // off at the image's edge.
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    p.setPen(QPen(QColor(0x55, 0x5d, 0x66), 2));
    p.drawLine(QPointF(16, 8), QPointF(16, 24));
    p.end();
    return img;
}

} // namespace

// Writes each named icon in both sizes, then the three single pictures. A picture that cannot be
// saved is counted and the rest are still tried, so one run produces as much as possible. The exit
// code is 2 for wrong usage, 1 if anything failed and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sv_makeicons <resources folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    int failed = 0;
    for (int size : {16, 32}) {
        const QString dir = root.filePath(QStringLiteral("Icons/%1").arg(size));
        // Creates missing parents as well, including the resources folder and Icons itself. The
        // two volume pictures below are saved into Icons and rely on that, since saving an image
        // does not create folders.
        QDir().mkpath(dir);
        for (const TIcon& icon : Icons()) {
            const QString file = QDir(dir).filePath(QString::fromLatin1(icon.Name) + QStringLiteral(".png"));
            if (!Render(icon.Draw, size).save(file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failed;
            }
        }
    }
    if (!NoCover().save(root.filePath(QStringLiteral("nocover.png")), "PNG"))
        ++failed;
    if (!VolumeBack().save(root.filePath(QStringLiteral("Icons/volume_back.png")), "PNG"))
        ++failed;
    if (!VolumeSlider().save(root.filePath(QStringLiteral("Icons/volume_slider.png")), "PNG"))
        ++failed;
    // Returns 1 instead of the count, because many systems keep only the low 8 bits of an exit
    // code and 256 failures would then look like success.
    return failed ? 1 : 0;
}
