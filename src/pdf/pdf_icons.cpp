// The sixteen built-in signature images, drawn as PDF paths in their own boxes with y pointing down. They
// are made from a few shapes: rings, pages with text bars, check marks, crosses and block letters.

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "core/ascii.h"
#include "pdf/pdf_appearance.h"

namespace quorvan {

namespace {

// Each name here must also have a branch in draw() with the same spelling, because draw() compares
// exactly and gives back an empty string for a name it has no branch for.
constexpr PdfBuiltInImage images[] = {
    {"green-check-green-circle", 88.29, 88.29, 492, 492},
    {"application-approved", 77.4, 92.16, 430, 512},
    {"application-rejected", 77.4, 92.16, 430, 512},
    {"document-accepted", 81.72, 92.16, 454, 512},
    {"approved", 91.7835294117647, 73.14, 512, 408},
    {"blue-check-mark", 92.02585152838427, 82.32, 512, 458},
    {"green-check-mark", 92.02585152838427, 82.32, 512, 458},
    {"green-check-grey-circle", 92.1525, 92.1525, 512, 512},
    {"red-x-red-circle", 92.159, 92.159, 512, 512},
    {"rejected", 91.78576271186441, 84.615, 512, 472},
    {"result-failure", 72.36, 92.16, 402, 512},
    {"result-pass", 72.36, 92.16, 402, 512},
    {"signature", 92.11733333333333, 80.9625, 512, 450},
    {"document-check", 78.84, 92.16, 438, 512},
    {"document-x", 78.84, 92.16, 438, 512},
    {"red-x-grey-circle", 92.1525, 92.1525, 512, 512},
};

// Colours are the three operands of the PDF operator rg, red, green and blue from 0 to 1; colour()
// adds the operator.
constexpr const char* black = "0 0 0";
constexpr const char* darkGrey = "0.235294 0.235294 0.235294";
constexpr const char* green = "0.00392157 0.65098 0.00392157";

struct Point {
  double x, y;
};

// One drawing: subpaths in drawing units, written as they are added, and the fill that ends each colour.
class Drawing {
public:
  // Sets the colour of the fills that follow, until the next call. Call it before the first
  // subpath or straight after fill(), since PDF allows no colour operator between building a path
  // and painting it.
  void colour(const char* rgb) {
    m_out += ' ';
    m_out += rgb;
    m_out += " rg";
  }
  // Only the first subpath after a fill() sets m_first; later ones leave it alone, so that fill()
  // can return to where the whole path began.
  void moveTo(Point p) {
    if (!m_started) m_first = p, m_started = true;
    put(p);
    m_out += " m";
  }
  void lineTo(Point p) {
    put(p);
    m_out += " l";
  }
  void curveTo(Point a, Point b, Point c) {
    put(a), put(b), put(c);
    m_out += " c";
  }
  void close() { m_out += " h"; }
  // `op` is "f" for the nonzero rule or "f*" for even-odd, and it paints all subpaths added since
  // the last fill() as one path. The extra move to the first point encloses nothing, so it does
  // not change the painted area.
  void fill(const char* op) {
    put(m_first);
    m_out += " m ";
    m_out += op;
    m_out += '\n';
    m_started = false;
  }

  // Reversing visits the same corners from last to first, which turns the winding round: four
  // points go 3, 2, 1, 0. That matters to a nonzero fill only; even-odd counts crossings whatever
  // their direction.
  void polygon(const std::vector<Point>& points, bool reversed = false) {
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
      const Point p = points[reversed ? n - 1 - i : i];
      i == 0 ? moveTo(p) : lineTo(p);
    }
    close();
  }
  void rect(double x, double y, double w, double h, bool reversed = false) {
    polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, reversed);
  }
  // Four quarter arcs; `reversed` runs the other way round, so that a nonzero fill leaves a hole.
  void circle(Point c, double r, bool reversed = false) {
    // Distance of the control points from the ends of each quarter, along the tangent; this factor
    // puts the middle of each curve on the circle. For r = 10 it is 5.523.
    const double k = 0.5523 * r;
    // Mirrors the y offsets: with 1 the path runs right, bottom, left, top, clockwise on the page,
    // and with -1 it runs right, top, left, bottom.
    const double s = reversed ? -1 : 1;
    moveTo({c.x + r, c.y});
    curveTo({c.x + r, c.y + s * k}, {c.x + k, c.y + s * r}, {c.x, c.y + s * r});
    curveTo({c.x - k, c.y + s * r}, {c.x - r, c.y + s * k}, {c.x - r, c.y});
    curveTo({c.x - r, c.y - s * k}, {c.x - k, c.y - s * r}, {c.x, c.y - s * r});
    curveTo({c.x + k, c.y - s * r}, {c.x + r, c.y - s * k}, {c.x + r, c.y});
    close();
  }
  // The inner circle runs backwards, so inside it the windings add up to 1 - 1 = 0 and a nonzero
  // fill leaves it open. Even-odd gives the same hole from two crossings.
  void ring(Point c, double outer, double inner) {
    circle(c, outer);
    circle(c, inner, true);
  }
  // A band round `c` from `from` to `to` degrees, clockwise on the page (y points down).
  void arcBand(Point c, double outer, double inner, double from, double to) {
    // The outline goes out along the outer arc and back along the inner one, 41 points each, so
    // the band is a single closed polygon and needs no hole.
    constexpr int steps = 40;
    std::vector<Point> points;
    for (int i = 0; i <= steps; ++i) points.push_back(onCircle(c, outer, from + (to - from) * i / steps));
    for (int i = steps; i >= 0; --i) points.push_back(onCircle(c, inner, from + (to - from) * i / steps));
    polygon(points);
  }
  // The check mark of the two check-mark images, scaled into the box at (x, y).
  void check(double x, double y, double w, double h) {
    // The coordinates below belong to a box of 92.16 by 82.32 and are scaled separately in x and
    // y, so the mark stretches with w and h. With w = 46.08 a px of 92.16 lands at x + 46.08.
    const auto at = [&](double px, double py) { return Point{x + px * w / 92.16, y + py * h / 82.32}; };
    moveTo(at(0, 39.66));
    lineTo(at(17.012, 39.434));
    curveTo(at(23.578, 43.223), at(29.461, 48.129), at(34.523, 54.328));
    curveTo(at(47.617, 32.617), at(62.664, 14.828), at(79.199, 0));
    lineTo(at(92.16, 0));
    curveTo(at(69.039, 25.688), at(50.168, 53.191), at(35.078, 82.32));
    curveTo(at(27.008, 65.016), at(15.719, 50.453), at(0, 39.66));
    close();
  }
  // A cross of two bars as one outline, in the square of side `size` at (x, y); `t` is the bar width.
  void cross(double x, double y, double size, double t) {
    // Each bar end is the slanted side of a right triangle with legs d, so its length is d times
    // the root of 2, which is t. With t = 1.414 and size = 10, d is 1 and m is 5, and the outline
    // starts (0,1), (1,0), (5,4). Being one outline, it covers the middle once, so an even-odd
    // fill opens no hole there.
    const double d = t / std::numbers::sqrt2, m = size / 2;
    polygon({{x, y + d},
             {x + d, y},
             {x + m, y + m - d},
             {x + size - d, y},
             {x + size, y + d},
             {x + m + d, y + m},
             {x + size, y + size - d},
             {x + size - d, y + size},
             {x + m, y + m + d},
             {x + d, y + size},
             {x, y + size - d},
             {x + m - d, y + m}});
  }
  // A single slanted stroke from `a` to `b`, `t` wide.
  void stroke(Point a, Point b, double t) {
    // Not std::hypot, whose symbol would need a newer C library than the package states.
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::sqrt(dx * dx + dy * dy);
    // Half the width along the normal of the stroke. From (0,0) to (10,0) with t = 2 the offset is
    // (0,1), which gives a bar from y = -1 to y = 1. `a` and `b` must differ, or the length that
    // divides here is 0.
    const double nx = -dy / length * t / 2, ny = dx / length * t / 2;
    polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}});
  }
  // Text bars: `count` lines of alternating length under one another.
  void bars(double x, double y, double w, double pitch, int count) {
    // Bars with an even index have the full width and the others 70 percent of it; each fills 45
    // percent of the pitch, and the rest is the gap to the next.
    for (int i = 0; i < count; ++i) rect(x, y + i * pitch, i % 2 ? w * 0.7 : w, pitch * 0.45);
  }
  // Block capitals on a grid of 5 by 7 cells, each row of a letter one bar per run of cells.
  void word(std::string_view text, double x, double y, double cell) {
    // `x` is the left edge of the current letter and moves on after each one. The bars of a letter
    // never overlap, so both fill rules paint them alike.
    for (const char letter : text) {
      const auto& rows = glyph(letter);
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5;) {
          if (rows[row][col] != '#') {
            ++col;
            continue;
          }
          // Finds the end of the run: in the row " ####" it starts at column 1 and ends at 5,
          // which gives one bar of four cells.
          int end = col;
          while (end < 5 && rows[row][end] == '#') ++end;
          rect(x + col * cell, y + row * cell, (end - col) * cell, cell);
          col = end;
        }
      }
      // Five cells of letter and one of space.
      x += 6 * cell;
    }
  }
  // A crescent between two curves across the box: the swooshes of a seal.
  void swoosh(double x, double y, double w, double bend, double thickness) {
    // Both curves share their end points, so the shape tapers to a tip on each side. A negative
    // `bend` arches up the page; `thickness` shifts only the control points of the way back.
    moveTo({x, y});
    curveTo({x + w * 0.3, y + bend}, {x + w * 0.7, y + bend}, {x + w, y});
    curveTo({x + w * 0.7, y + bend + thickness}, {x + w * 0.3, y + bend + thickness}, {x, y});
    close();
  }

  // Moves the text out, so it has to be the last call on a drawing.
  std::string take() { return std::move(m_out); }

private:
  // As y points down, angles grow clockwise: 0 is right, 90 is the bottom and 270 the top.
  static Point onCircle(Point c, double r, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
  }
  // Has just the letters of APPROVED and REJECTED; any other character is drawn as V, so a new
  // word may need new letters. Each row needs five characters, because word() reads columns 0 to
  // 4.
  static const std::array<const char*, 7>& glyph(char letter) {
    static const std::array<const char*, 7> a{" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"},
        c{" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"},
        d{"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "},
        e{"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"},
        j{"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "},
        o{" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "},
        p{"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "},
        r{"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"},
        t{"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "},
        v{"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "};
    switch (letter) {
      case 'A': return a;
      case 'C': return c;
      case 'D': return d;
      case 'E': return e;
      case 'J': return j;
      case 'O': return o;
      case 'P': return p;
      case 'R': return r;
      case 'T': return t;
      default: return v;
    }
  }
  void put(Point p) {
    for (const double value : {p.x, p.y}) {
      char text[32];
      // With three decimals there is always a point, so the loop below stops there and keeps the
      // zeros of whole numbers: "100.000" becomes "100." and then "100".
      std::snprintf(text, sizeof text, "%.3f", value);
      std::string number{text};
      // Trailing zeros say nothing.
      while (number.back() == '0') number.pop_back();
      if (number.back() == '.') number.pop_back();
      // A tiny negative value such as -0.0001 prints as "-0.000" and would be left as "-0".
      if (number == "-0") number = "0";
      m_out += ' ';
      m_out += number;
    }
  }

  std::string m_out;
  Point m_first{};
  bool m_started = false;
};

// A page of width w and height h with a border; the corner at the upper or lower right may be cut off.
enum class Corner { None, UpperRight, LowerRight };

// Adds two outlines, and the border is the band between them. `nonzero` must match the later fill:
// true with "f", where the inner outline has to run backwards to be a hole, and false with "f*".
// With false and "f" the page would be painted solid.
void page(Drawing& d, double x, double y, double w, double h, double border, Corner cut, double cutSize,
          bool nonzero) {
  const auto outline = [&](double inset) {
    const double x0 = x + inset, y0 = y + inset, x1 = x + w - inset, y1 = y + h - inset;
    // Shortening the cut as the outline moves inwards keeps the diagonal part of the border near
    // the width of the sides, about 1.13 times the inset; with an unchanged cut it would be about
    // 1.41 times.
    const double c = cutSize - inset * 0.4;
    switch (cut) {
      case Corner::UpperRight:
        return std::vector<Point>{{x0, y0}, {x1 - c, y0}, {x1, y0 + c}, {x1, y1}, {x0, y1}};
      case Corner::LowerRight:
        return std::vector<Point>{{x0, y0}, {x1, y0}, {x1, y1 - c}, {x1 - c, y1}, {x0, y1}};
      default: return std::vector<Point>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }
  };
  d.polygon(outline(0));
  d.polygon(outline(border), nonzero);
}

// Each branch sets a colour, adds shapes placed as fractions of the box, and fills them. The
// operator at the end of a branch decides how overlapping shapes combine, so change it only
// together with the shapes.
std::string draw(std::string_view name, double w, double h) {
  Drawing d;
  if (name == "green-check-green-circle") {
    d.colour(green);
    // The band covers 310 degrees and leaves the part from 290 to 340 open, at the upper right,
    // where the long arm of the check mark passes through.
    d.arcBand({w / 2, h / 2}, w * 0.48, w * 0.40, -20, 290);
    d.check(w * 0.22, h * 0.12, w * 0.72, h * 0.62);
    d.fill("f");
  } else if (name == "application-approved" || name == "application-rejected") {
    d.colour(black);
    // Even-odd layers: the border is inside one outline and painted, the paper inside two and
    // blank, the disc inside three and painted, and the mark on it inside four, so it shows as a
    // cut-out.
    page(d, 0, 0, w, h, w * 0.05, Corner::None, 0, false);
    d.circle({w * 0.3, h * 0.24}, w * 0.16);
    if (name == "application-approved")
      d.check(w * 0.19, h * 0.17, w * 0.22, h * 0.15);
    else
      d.cross(w * 0.22, h * 0.24 - w * 0.08, w * 0.16, w * 0.045);
    d.rect(w * 0.52, h * 0.17, w * 0.36, h * 0.04);
    d.rect(w * 0.52, h * 0.27, w * 0.26, h * 0.04);
    d.bars(w * 0.14, h * 0.5, w * 0.72, h * 0.1, 4);
    d.fill("f*");
  } else if (name == "document-accepted") {
    d.colour(black);
    page(d, 0, h * 0.12, w * 0.84, h * 0.88, w * 0.05, Corner::UpperRight, w * 0.3, false);
    d.bars(w * 0.12, h * 0.42, w * 0.6, h * 0.11, 5);
    d.circle({w * 0.76, h * 0.2}, w * 0.2);
    d.check(w * 0.65, h * 0.12, w * 0.22, h * 0.15);
    d.fill("f*");
  } else if (name == "approved" || name == "rejected") {
    d.colour(name == "approved" ? "0.227451 0.686275 0.235294" : "0.937255 0.254902 0.211765");
    // Eight letters of six cells less the last gap make 47 cells, so the word spans 90 percent of
    // the width. It is seven cells high, and starting 3.5 cells above the middle centres it.
    const double cell = w * 0.9 / 47;
    d.swoosh(w * 0.05, h * 0.3, w * 0.9, -h * 0.22, h * 0.06);
    d.word(name == "approved" ? "APPROVED" : "REJECTED", w * 0.05, h / 2 - 3.5 * cell, cell);
    d.swoosh(w * 0.05, h * 0.7, w * 0.9, h * 0.22, -h * 0.06);
    d.fill("f*");
  } else if (name == "blue-check-mark" || name == "green-check-mark") {
    d.colour(name == "blue-check-mark" ? "0.203922 0.572549 0.964706" : green);
    // The mark's own box, so check() scales by 1 here.
    d.check(0, 0, 92.16, 82.32);
    d.fill("f*");
  } else if (name == "green-check-grey-circle") {
    d.colour("0.223529 0.709804 0.290196");
    d.check(w * 0.24, h * 0.24, w * 0.52, h * 0.5);
    // A fill takes the colour in force when it is painted, so the mark has to be painted before
    // the colour changes for the ring.
    d.fill("f");
    d.colour(darkGrey);
    d.arcBand({w / 2, h / 2}, w * 0.48, w * 0.42, -25, 295);
    d.fill("f");
  } else if (name == "red-x-red-circle") {
    d.colour("1 0.254902 0.254902");
    d.ring({w / 2, h / 2}, w * 0.48, w * 0.41);
    d.cross(w * 0.27, h * 0.27, w * 0.46, w * 0.1);
    d.fill("f");
  } else if (name == "result-failure" || name == "result-pass") {
    d.colour(black);
    page(d, 0, 0, w, h, w * 0.05, Corner::LowerRight, w * 0.28, true);
    // The folded corner. Its legs of 0.28 w match the cut passed to page(), so change both
    // together. It runs clockwise like the outer outline, which adds to the winding on the border
    // instead of cancelling it.
    d.polygon({{w * 0.72, h}, {w * 0.72, h - w * 0.28}, {w, h - w * 0.28}});
    d.circle({w / 2, h * 0.3}, w * 0.2);
    d.circle({w / 2, h * 0.3}, w * 0.16, true);
    if (name == "result-failure")
      d.cross(w * 0.41, h * 0.3 - w * 0.09, w * 0.18, w * 0.05);
    else
      d.check(w * 0.38, h * 0.23, w * 0.24, h * 0.13);
    d.bars(w * 0.15, h * 0.58, w * 0.62, h * 0.1, 3);
    d.fill("f");
  } else if (name == "signature") {
    d.colour(black);
    // The pen, slanted down to its nib, and the stroke that it wrote.
    d.polygon({{w * 0.62, h * 0.05},
               {w * 0.72, h * 0.15},
               {w * 0.42, h * 0.52},
               {w * 0.36, h * 0.6},
               {w * 0.34, h * 0.5},
               {w * 0.32, h * 0.42}});
    // Lies wholly inside the pen's outline, so the even-odd fill leaves it blank.
    d.polygon({{w * 0.66, h * 0.1}, {w * 0.68, h * 0.12}, {w * 0.44, h * 0.44}, {w * 0.42, h * 0.42}});
    // The written line is a filled band, as Drawing has no operator that strokes a line: the upper
    // edge runs to the right and the lower edge comes back.
    d.moveTo({w * 0.04, h * 0.82});
    d.curveTo({w * 0.2, h * 0.6}, {w * 0.3, h * 0.95}, {w * 0.5, h * 0.78});
    d.curveTo({w * 0.65, h * 0.66}, {w * 0.8, h * 0.9}, {w * 0.96, h * 0.74});
    d.lineTo({w * 0.96, h * 0.8});
    d.curveTo({w * 0.8, h * 0.97}, {w * 0.65, h * 0.73}, {w * 0.5, h * 0.86});
    d.curveTo({w * 0.3, h * 1.0}, {w * 0.2, h * 0.68}, {w * 0.04, h * 0.88});
    d.close();
    d.fill("f*");
  } else if (name == "document-check" || name == "document-x") {
    d.colour(black);
    // The page leaves room at the right and below for the mark, which overlaps its corner. Page
    // and mark both run clockwise, so the nonzero fill keeps the overlap black where even-odd
    // would blank it.
    page(d, 0, 0, w * 0.78, h * 0.86, w * 0.05, Corner::None, 0, true);
    d.bars(w * 0.12, h * 0.14, w * 0.54, h * 0.1, 5);
    if (name == "document-check")
      d.check(w * 0.5, h * 0.66, w * 0.5, h * 0.34);
    else
      d.cross(w * 0.58, h * 0.64, w * 0.36, w * 0.09);
    d.fill("f");
  } else if (name == "red-x-grey-circle") {
    d.colour("1 0 0");
    d.stroke({w * 0.3, h * 0.28}, {w * 0.72, h * 0.7}, w * 0.09);
    d.fill("f");
    // No new colour is needed, since the red stays in force after a fill.
    d.stroke({w * 0.7, h * 0.3}, {w * 0.28, h * 0.72}, w * 0.08);
    d.fill("f");
    d.colour(darkGrey);
    d.arcBand({w / 2, h / 2}, w * 0.48, w * 0.42, -25, 295);
    d.fill("f");
  }
  return d.take();
}

}  // namespace

// The result points into the static table, so it stays valid and must not be freed; null for an
// unknown name.
const PdfBuiltInImage* findBuiltInImage(std::string_view name) {
  for (const PdfBuiltInImage& image : images)
    if (equalsIgnoreCase(image.name, name)) return &image;
  return nullptr;
}

// Passes on the table's spelling and not the caller's, because the lookup ignores case and draw()
// does not: "Approved" is drawn as "approved". An unknown name gives an empty string.
std::string builtInImageOps(std::string_view name) {
  const PdfBuiltInImage* image = findBuiltInImage(name);
  return image ? draw(image->name, image->boxWidth, image->boxHeight) : std::string{};
}

}  // namespace quorvan
