// The page view (rotation, crop box, y flip), reading order of blocks, spans
// of a line, duplicate-glyph removal and the flat text outputs, over pages
// replayed into the extractor or built by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extractor_replay.h"

namespace {

using tolvane_test::page_json;
using tolvane_test::page_layout;
using tolvane_test::replay_page;
using namespace TolExtract;

// Builds an analysed page from replayed extractor calls. By default both boxes are 612 by 792 at
// the origin and the page is upright, so the view only flips y: a point at y 700 lands at 92.
AnalyzedPage analyzed(const char* calls, Rect media = {0, 0, 612, 792}, Rect crop = {0, 0, 612, 792},
                      int rotate = 0) {
  AnalyzedPage page;
  page.page = replay_page(calls);
  page.media_box = media;
  page.crop_box = crop;
  page.rotate = rotate;
  return page;
}

// The quad's first two corners are the upper ones, at y + size, and the glyph is half its size
// wide, so glyph('a', 100, 700) covers x 100 to 105 and y 700 to 710. No font is set.
TextChar glyph(int c, float x, float y, float size = 10) {
  TextChar ch;
  ch.c = c;
  ch.origin = {x, y};
  ch.size = size;
  ch.quad = {{x, y + size}, {x + size / 2, y + size}, {x, y}, {x + size / 2, y}};
  return ch;
}

// Makes one line per inner vector, in the given order. Block and line boxes stay at their
// defaults, and the duplicate-removal tests never read them.
TextBlock block_of(std::vector<std::vector<TextChar>> lines) {
  TextBlock block;
  for (auto& chars : lines) {
    TextLine line;
    line.chars = std::move(chars);
    block.lines.push_back(std::move(line));
  }
  return block;
}

// Makes a block with a box and a type but no lines. Type 1 is used for image blocks, which reading
// order places by their box just like text.
TextBlock block_at(Rect bbox, int type = 0) {
  TextBlock block;
  block.type = type;
  block.bbox = bbox;
  return block;
}

// --- Page view ---------------------------------------------------------------

TEST(PageView, RotationsAndCropBoxesMapPointsAndSizes) {
  // in is a user-space point and out is its expected view point; width and height are what
  // extent_of must report for the crop box.
  struct Case {
    const char* name;
    Rect media, crop;
    int rotate;
    TextPoint in, out;
    float width, height;
  };
  // Angles are taken modulo 360, negative ones too, and then go to the nearest quarter turn: 45
  // rounds up to 90, and 315 rounds up to 360, which is 0. A crop box that misses the media box,
  // is thinner than a unit, or is given reversed makes the mapping fall back to the one-point box
  // at the origin, so (0, 0) goes to (0, 1).
  const Case cases[] = {
      {"upright", {0, 0, 612, 792}, {0, 0, 612, 792}, 0, {100, 700}, {100, 92}, 612, 792},
      {"crop box inside", {0, 0, 612, 792}, {100, 100, 500, 700}, 0, {100, 700}, {0, 0}, 400, 600},
      {"90", {0, 0, 612, 792}, {0, 0, 612, 792}, 90, {612, 0}, {0, 612}, 792, 612},
      {"45 is 90", {0, 0, 612, 792}, {0, 0, 612, 792}, 45, {612, 0}, {0, 612}, 792, 612},
      {"450 is 90", {0, 0, 612, 792}, {0, 0, 612, 792}, 450, {612, 0}, {0, 612}, 792, 612},
      {"180", {0, 0, 612, 792}, {0, 0, 612, 792}, 180, {0, 0}, {612, 0}, 612, 792},
      {"270", {0, 0, 612, 792}, {0, 0, 612, 792}, 270, {0, 0}, {792, 612}, 792, 612},
      {"-90 is 270", {0, 0, 612, 792}, {0, 0, 612, 792}, -90, {0, 0}, {792, 612}, 792, 612},
      {"44 is 0", {0, 0, 612, 792}, {0, 0, 612, 792}, 44, {0, 0}, {0, 792}, 612, 792},
      {"315 is 0", {0, 0, 612, 792}, {0, 0, 612, 792}, 315, {0, 0}, {0, 792}, 612, 792},
      {"INT_MIN is 232, so 270", {0, 0, 612, 792}, {0, 0, 612, 792}, INT_MIN, {0, 0}, {792, 612}, 792, 612},
      {"INT_MAX is 127, so 90", {0, 0, 612, 792}, {0, 0, 612, 792}, INT_MAX, {612, 0}, {0, 612}, 792, 612},
      // The size is the crop box's, even where it reaches beyond the media box.
      {"crop box beyond", {0, 0, 612, 792}, {-10, -10, 700, 900}, 0, {0, 792}, {0, 0}, 710, 910},
      // No overlap: coordinates from the unit box, size from the crop box.
      {"crop box outside", {0, 0, 612, 792}, {700, 800, 900, 1000}, 0, {0, 0}, {0, 1}, 200, 200},
      {"visible box too thin", {0, 0, 612, 792}, {0, 0, 0.5f, 792}, 0, {0, 0}, {0, 1}, 0.5f, 792},
      {"crop box reversed", {0, 0, 612, 792}, {612, 792, 0, 0}, 0, {0, 0}, {0, 1}, 612, 792},
  };
  // Points are compared within 1e-3 but sizes exactly, because the extent is read straight from
  // the crop box's sides.
  for (const Case& c : cases) {
    const PageViewTransform view = PageViewTransform::for_geometry(c.media, c.crop, c.rotate);
    const TextPoint p = view.map_point(c.in);
    EXPECT_NEAR(p.x, c.out.x, 1e-3) << c.name;
    EXPECT_NEAR(p.y, c.out.y, 1e-3) << c.name;
    const ViewSize size = view.extent_of(c.crop);
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
    // -0 == 0 is true, so the sign bit is checked to rule out a negative-zero translation.
    EXPECT_FALSE(view.e == 0 && std::signbit(view.e)) << c.name << ": -0";
    EXPECT_FALSE(view.f == 0 && std::signbit(view.f)) << c.name << ": -0";
  }
}

// A quarter turn maps whole numbers to whole numbers: its sine and cosine are
// exact.
TEST(PageView, QuarterTurnsAreExact) {
  // Exact entries matter here: a sine or cosine computed in floating point would leave a tiny
  // residue, such as about 6e-17 for cos 90°, and the mapped corners would then miss whole
  // numbers.
  for (const int rotate : {90, 180, 270}) {
    const PageViewTransform view = PageViewTransform::for_geometry({0, 0, 612, 792}, {0, 0, 612, 792}, rotate);
    for (const float v : {view.a, view.b, view.c, view.d}) EXPECT_TRUE(v == 0 || v == 1 || v == -1) << rotate;
    const TextPoint top = view.map_point({0, 792});
    const TextPoint origin = view.map_point({0, 0});
    EXPECT_EQ(top.x, std::round(top.x)) << rotate;
    EXPECT_EQ(top.y, std::round(top.y)) << rotate;
    EXPECT_EQ(origin.x, std::round(origin.x)) << rotate;
    EXPECT_EQ(origin.y, std::round(origin.y)) << rotate;
  }
}

// The media box 50 60 600 800 cut by the crop box 0 0 550 760 leaves the visible box named below.
// At 0 degrees the point (123.5, 456.25) goes to (73.5, 303.75); at 90 it goes to (396.25, 73.5).
TEST(PageView, EveryAngleFollowsItsFormula) {
  // Visible box 50 60 550 760: x' and y' as the reader of a turned page sees them.
  const Rect media{50, 60, 600, 800};
  const Rect crop{0, 0, 550, 760};
  const float X0 = 50, Y0 = 60, X1 = 550, Y1 = 760;
  const float x = 123.5f, y = 456.25f;
  const struct {
    int angle;
    float x, y;
  } rows[] = {{0, x - X0, Y1 - y}, {90, y - Y0, x - X0}, {180, X1 - x, y - Y0}, {270, Y1 - y, X1 - x}};
  for (const auto& row : rows) {
    const PageViewTransform view = PageViewTransform::for_geometry(media, crop, row.angle);
    const TextPoint p = view.map_point({x, y});
    EXPECT_NEAR(p.x, row.x, 1e-3) << row.angle;
    EXPECT_NEAR(p.y, row.y, 1e-3) << row.angle;
    // Boxes come out ordered whatever the angle.
    const Rect box = view.map_box({100, 200, 110, 230});
    // Angles 0, 180 and 270 each reverse at least one axis (0 reverses y, 180 reverses x, 270
    // reverses both). Ordered output therefore means map_box puts the corners in order after
    // mapping them.
    EXPECT_LT(box.x0, box.x1) << row.angle;
    EXPECT_LT(box.y0, box.y1) << row.angle;
  }
}

// Directions turn but do not move: the unit vector along x goes to (0, 1) at 90 and (0, -1) at
// 270, with no translation added.
TEST(PageView, DirectionsTurnWithThePage) {
  const struct {
    int angle;
    TextPoint dir;
  } rows[] = {{0, {1, 0}}, {90, {0, 1}}, {180, {-1, 0}}, {270, {0, -1}}};
  for (const auto& row : rows) {
    const PageViewTransform view = PageViewTransform::for_geometry({0, 0, 612, 792}, {0, 0, 612, 792}, row.angle);
    const TextPoint d = view.map_direction({1, 0});
    EXPECT_NEAR(d.x, row.dir.x, 1e-4) << row.angle;
    EXPECT_NEAR(d.y, row.dir.y, 1e-4) << row.angle;
  }
}

TEST(PageView, BoxesThatAreNotNumbersStayContained) {
  // A crop box with an infinite side makes the unit box visible.
  const PageViewTransform view = PageViewTransform::for_geometry({0, 0, INFINITY, 792}, {0, 0, INFINITY, 792}, 0);
  const TextPoint p = view.map_point({0, 0});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 1);
  // A NaN side in the media box must still leave the translation finite. extent_of reports 0 by 0
  // for a box with NaN sides rather than passing NaN on.
  const PageViewTransform nan_view = PageViewTransform::for_geometry({0, 0, NAN, 792}, {0, 0, 612, 792}, 0);
  EXPECT_TRUE(std::isfinite(nan_view.e) && std::isfinite(nan_view.f));
  const ViewSize size = nan_view.extent_of({0, 0, NAN, NAN});
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

// --- Reading order -------------------------------------------------------------

std::vector<std::int64_t> order_of(const AnalyzedPage& page, bool sort) {
  // Lists block indices in the order OrderPageBlocks returns them. Each entry's pointer must be
  // the page's own block at that index, not a copy.
  std::vector<std::int64_t> out;
  const PageViewTransform view = PageViewTransform::for_page(page);
  for (const BlockOrderEntry& e : OrderPageBlocks(page, view, sort)) {
    EXPECT_EQ(e.block, &page.page.blocks[static_cast<std::size_t>(e.index)]);
    out.push_back(e.index);
  }
  return out;
}

// In the view, the bottom edges of blocks 0 to 3 are 102.9, 101.0, 100.99 and 101.0. When sorted,
// the smaller band, which is higher on the page, comes first. Inside band 102 the left edges 50,
// 200 and 300 give the order 3, 1, 0. The image block takes part just like text.
TEST(ReadingOrder, BandsOfTwoUnitsThenLeftEdges) {
  AnalyzedPage page;
  page.media_box = page.crop_box = {0, 0, 612, 792};
  // Bottom edges in the view (792 - y0): 102.9, 101.0, 100.99, and an image
  // at 101.0 to the left of everything.
  page.page.blocks = {block_at({300, 689.1f, 400, 700}), block_at({200, 691, 280, 700}),
                      block_at({100, 691.01f, 180, 700}), block_at({50, 691, 90, 700}, 1)};
  // Without sorting, the stored order is kept as it is.
  EXPECT_EQ(order_of(page, false), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // 100.99 is band 100; 101.0 and 102.9 share band 102 and go by left edge.
  EXPECT_EQ(order_of(page, true), (std::vector<std::int64_t>{2, 3, 1, 0}));
}

// Blocks 1, 3 and 5 share one box and keep their stored order. Block 4's bottom edge is 292 in the
// view, so it leads. Block 2 has no bottom edge and goes after everything.
TEST(ReadingOrder, EqualKeysKeepPageOrderAndUndefinedKeysGoLast) {
  AnalyzedPage page;
  page.media_box = page.crop_box = {0, 0, 612, 792};
  page.page.blocks = {block_at({NAN, 100, 200, 200}), block_at({100, 100, 200, 200}),
                      block_at({100, NAN, 200, NAN}),  block_at({100, 100, 200, 200}),
                      block_at({100, 500, 200, 600}),  block_at({100, 100, 200, 200})};
  // Block 0 has a bottom key but no left key: last in its band.
  EXPECT_EQ(order_of(page, true), (std::vector<std::int64_t>{4, 1, 3, 5, 0, 2}));
}

// With rotate 90, a user point (x, y) appears in the view as (y, x). So A, at user x 400, has view
// y 400, and B, at 500, has view y 500: A reads first even though B was stored first.
TEST(ReadingOrder, ARotatedPageReadsInItsViewOrder) {
  // Lines set upwards on a page turned by 90 degrees, the second drawn
  // first: the glyphs' tops point to -x, so the first line has the smaller x.
  const AnalyzedPage page =
      analyzed(R"([{"op":"char","c":"B","matrix":[0,12,-12,0,500,100]},{"op":"hint"},
                   {"op":"char","c":"A","matrix":[0,12,-12,0,400,100]}])",
               {0, 0, 612, 792}, {0, 0, 612, 792}, 90);
  // The calls must yield two blocks, or the order check means nothing; on failure the page JSON is
  // printed.
  ASSERT_EQ(page.page.blocks.size(), 2u) << page_json(page.page).dump();
  EXPECT_EQ(order_of(page, true), (std::vector<std::int64_t>{1, 0}));
  // PagePlainText follows OrderPageBlocks when sort is true and keeps stored order when it is
  // false.
  EXPECT_EQ(PagePlainText(page, true), "A\nB");
  EXPECT_EQ(PagePlainText(page, false), "B\nA");
}

// --- Spans ---------------------------------------------------------------------

std::string span_texts(const TextLine& line) {
  // Appends each span's code points as UTF-8, with "|" between spans, so every boundary shows in
  // the string. A synthetic space forms a span of its own and appears as "| |".
  std::string out;
  for (const TextSpan& span : GroupLineSpans(line)) {
    if (!out.empty()) out += "|";
    for (const TextChar* ch : span.chars) AppendCodePointUtf8(out, ch->c);
  }
  return out;
}

// Each case replays drawing calls and expects one block holding one line. A change of colour, font
// or bold each starts a new span.
TEST(Spans, RunsBreakWhereStyleChanges) {
  struct Case {
    const char* name;
    const char* calls;
    const char* spans;
  };
  const Case cases[] = {
      {"one style", R"([{"op":"text","text":"abc","x":100,"y":700}])", "abc"},
      {"colour from the fourth character",
       R"([{"op":"text","text":"abc","x":100,"y":700},{"op":"text","text":"de","x":118,"y":700,"color":255}])",
       "abc|de"},
      {"synthetic space between words", R"([{"op":"text","text":"ab","x":100,"y":700},
                                            {"op":"text","text":"cd","x":118,"y":700}])",
       "ab| |cd"},
      {"another font", R"([{"op":"text","text":"ab","x":100,"y":700},
                           {"op":"text","text":"cd","x":112,"y":700,"font":"G"}])",
       "ab|cd"},
      {"bold", R"([{"op":"text","text":"ab","x":100,"y":700},
                   {"op":"text","text":"cd","x":112,"y":700,"bold":true}])",
       "ab|cd"},
  };
  for (const Case& c : cases) {
    const TolPage page = replay_page(c.calls);
    ASSERT_EQ(page.blocks.size(), 1u) << c.name;
    ASSERT_EQ(page.blocks[0].lines.size(), 1u) << c.name;
    EXPECT_EQ(span_texts(page.blocks[0].lines[0]), c.spans) << c.name << "\n" << page_json(page).dump();
  }
}

// The sizes are 10.0, 10.008 and 10.016. The second is 0.008 from the first and joins its span.
// The third is 0.008 from the second but 0.016 from the first, so it starts a new span: drift is
// not chained. The new span takes its first character's size and the line's wmode. An empty line
// gives no spans.
TEST(Spans, SizeDriftIsMeasuredFromTheFirstCharacter) {
  TextLine line;
  line.wmode = 1;
  for (float size : {10.0f, 10.008f, 10.016f}) line.chars.push_back(glyph('a', 100, 700, size));
  const std::vector<TextSpan> spans = GroupLineSpans(line);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].chars.size(), 2u);
  EXPECT_EQ(spans[0].size, 10.0f);
  EXPECT_EQ(spans[1].size, 10.016f);
  EXPECT_EQ(spans[1].wmode, 1);
  EXPECT_TRUE(GroupLineSpans(TextLine{}).empty());
}

// a covers 100..105 by 700..710, and b covers 105..110 by 698..708 with its upper-right corner
// raised to 720, so the union is 100, 698, 110, 720. Bold plus italic give flags 18 in the JSON
// test, so serif adds 4, making 22. The span's characters point into the line rather than copying
// it.
TEST(Spans, BoxIsTheUnionOfQuadsAndFlagsCountStyle) {
  TextLine line;
  TextChar a = glyph('a', 100, 700);
  TextChar b = glyph('b', 105, 698, 10);
  b.quad.ur.y = 720;  // a tall, slanted glyph
  for (TextChar* ch : {&a, &b}) {
    ch->bold = ch->italic = ch->serif = 1;
    ch->font = FontName("Times-BoldItalic");
  }
  line.chars = {a, b};
  const std::vector<TextSpan> spans = GroupLineSpans(line);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].bbox.x0, 100);
  EXPECT_EQ(spans[0].bbox.y0, 698);
  EXPECT_EQ(spans[0].bbox.x1, 110);
  EXPECT_EQ(spans[0].bbox.y1, 720);
  EXPECT_EQ(spans[0].flags(), 22);
  EXPECT_EQ(spans[0].font.str(), "Times-BoldItalic");
  EXPECT_EQ(spans[0].chars[1], &line.chars[1]);
}

// --- Duplicate glyphs ----------------------------------------------------------

TEST(DuplicateGlyphs, AWordDrawnTwiceInAnotherFontGoes) {
  // The extractor keeps the second draw, in font G, beside the first, as the two assertions show.
  // Removal then leaves a single "word".
  TolPage page = replay_page(R"([{"op":"text","text":"word","x":100,"y":700},
                                 {"op":"hint"},
                                 {"op":"text","text":"word","x":100,"y":700,"font":"G"}])");
  ASSERT_EQ(TolTextExtractor::get_text(page).find("word"), 0u);
  ASSERT_NE(page_layout(page), "word") << "the extractor merges another font";
  RemoveDuplicateGlyphs(page);
  EXPECT_EQ(page_layout(page), "word");
}

// The reach is 0.1 times the earlier glyph's size and is compared strictly on both axes. With size
// 10 the reach is 1.0, so an offset of exactly 1.0 stays. Each glyph has its own line, so a
// removed copy leaves one line.
TEST(DuplicateGlyphs, DistanceIsMeasuredInTheEarlierGlyphsSize) {
  struct Case {
    float dx, dy, later_size;
    bool removed;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 10, true},     // 0.05 size on both axes
      {1.0f, 0.0f, 10, false},    // 0.1 size on one axis
      {0.0f, 1.0f, 10, false},
      {0.99f, 0.99f, 1000, true}, // the later glyph's size plays no part
      {1.5f, 0.0f, 1, false},
  };
  for (const Case& c : cases) {
    TolPage page;
    page.blocks.push_back(block_of({{glyph('x', 100, 700)}, {glyph('x', 100 + c.dx, 700 + c.dy, c.later_size)}}));
    RemoveDuplicateGlyphs(page);
    EXPECT_EQ(page.blocks[0].lines.size(), c.removed ? 1u : 2u) << c.dx << " " << c.dy << " " << c.later_size;
  }
}

TEST(DuplicateGlyphs, SpacesStayAndSpaceLinesGoOnlyWhenSomethingWasRemoved) {
  TextChar synthetic = glyph('a', 300, 500);
  synthetic.synthetic = 1;
  TolPage page;
  page.blocks.push_back(block_of({{glyph(' ', 100, 700), glyph('a', 110, 700)},
                                  {glyph(' ', 100, 700), synthetic},
                                  {glyph('b', 100, 600)}}));
  TolPage unchanged = page;
  RemoveDuplicateGlyphs(unchanged);
  EXPECT_EQ(unchanged.blocks[0].lines.size(), 3u);

  // A second "b" elsewhere on the page: now the spaces-only line goes too.
  page.blocks.push_back(block_of({{glyph('b', 100.2f, 600.2f)}}));
  TextBlock image = block_at({0, 0, 10, 10}, 1);
  page.blocks.push_back(image);
  RemoveDuplicateGlyphs(page);
  ASSERT_EQ(page.blocks.size(), 2u);
  ASSERT_EQ(page.blocks[0].lines.size(), 2u);
  EXPECT_EQ(page.blocks[0].lines[0].chars.size(), 2u);
  EXPECT_EQ(page.blocks[0].lines[1].chars[0].c, 'b');
  EXPECT_EQ(page.blocks[1].type, 1);
}

TEST(DuplicateGlyphs, BoxesAreNotRecomputed) {
  // "ac" drawn over "ab" in another font: its "a" goes, its line keeps the
  // box that covered it.
  TolPage page = replay_page(R"([{"op":"text","text":"ab","x":100,"y":700},
                                 {"op":"hint"},
                                 {"op":"text","text":"ac","x":100,"y":700,"font":"G"}])");
  // Kept from before removal so the extracted page can be shown if the assertion fails.
  const std::string before = page_json(page).dump();
  RemoveDuplicateGlyphs(page);
  ASSERT_EQ(page_layout(page), "ab | c") << before;
  EXPECT_EQ(page.blocks[0].lines[1].bbox.x0, 100);
}

// Comparisons with NaN are false, infinity minus infinity is NaN, and a size of 0 or below gives a
// reach that no distance is strictly under. So none of the seven "a" glyphs is removed.
TEST(DuplicateGlyphs, UndefinedPositionsAndSizesNeverMatch) {
  TolPage page;
  page.blocks.push_back(block_of({{glyph('a', NAN, 700), glyph('a', NAN, 700), glyph('a', 100, 700, NAN),
                                   glyph('a', 100, 700, 0), glyph('a', 100, 700, -5), glyph('a', INFINITY, 700),
                                   glyph('a', INFINITY, 700)}}));
  RemoveDuplicateGlyphs(page);
  EXPECT_EQ(page.blocks[0].lines[0].chars.size(), 7u);
  // An infinite size reaches every finite origin.
  page.blocks.push_back(block_of({{glyph('q', 0, 0, INFINITY)}, {glyph('q', 1e30f, -1e30f)}}));
  // An infinite size gives an infinite reach, and 1e30 is strictly under it on both axes, so the
  // second "q" goes.
  RemoveDuplicateGlyphs(page);
  EXPECT_EQ(page.blocks[1].lines.size(), 1u);
}

TEST(DuplicateGlyphs, LigaturesStayWholeAndGoWhole) {
  // The further code points of "ffi" sit where the "ffl" after it starts:
  // its second "f" is no copy of that glyph's "f".
  TolPage page = replay_page(R"([{"op":"text","glyphs":["ffi","ffl","st","t"],"x":100,"y":700}])");
  // The "t" after "st" stays for the same reason as the "f" of "ffl": the "t" of "st" is a further
  // code point, which neither removes nor is removed.
  RemoveDuplicateGlyphs(page);
  EXPECT_EQ(TolTextExtractor::get_text(page), "ffifflstt");

  // The same ligatures drawn again over them in another font go with all
  // their code points.
  page = replay_page(R"([{"op":"text","glyphs":["ffi","ffl"],"x":100,"y":700},
                         {"op":"hint"},
                         {"op":"text","glyphs":["ffi","ffl"],"x":100,"y":700,"font":"G"}])");
  // In font G the whole second "ffi" and "ffl" go, further code points included, so each ligature
  // remains once.
  RemoveDuplicateGlyphs(page);
  EXPECT_EQ(TolTextExtractor::get_text(page), "ffiffl");

  // Drawn again in the same font, the extractor merges them into bold.
  page = replay_page(R"([{"op":"text","glyphs":["ffi","ffl"],"x":100,"y":700},
                         {"op":"hint"},
                         {"op":"text","glyphs":["ffi","ffl"],"x":100,"y":700}])");
  EXPECT_EQ(TolTextExtractor::get_text(page), "ffiffl");
  // Index 3 is the first "f" of "ffl", right after the three code points of "ffi".
  EXPECT_TRUE(page.blocks[0].lines[0].chars[3].bold);
}

// Every pair compared, in page order: what the index must give.
std::vector<bool> removed_by_pairs(const std::vector<TextChar>& chars) {
  // Reference check in quadratic time. Each earlier unmarked glyph marks every later glyph with
  // the same code point that lies strictly within 0.1 of the earlier glyph's size on both axes.
  // Marked glyphs mark nothing, and further code points are skipped on both sides.
  std::vector<bool> marked(chars.size(), false);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (marked[i] || IsFurtherCodePoint(chars[i])) continue;
    const float reach = 0.1f * chars[i].size;
    for (std::size_t j = i + 1; j < chars.size(); ++j)
      if (!marked[j] && !IsFurtherCodePoint(chars[j]) && chars[j].c == chars[i].c && std::fabs(chars[i].origin.x - chars[j].origin.x) < reach &&
          std::fabs(chars[i].origin.y - chars[j].origin.y) < reach)
        marked[j] = true;
  }
  return marked;
}

// One block of one-glyph lines, in the order given.
TolPage page_of_single_glyph_lines(const std::vector<TextChar>& chars) {
  // One line per glyph, so each removed glyph empties and drops its own line. The kept glyphs then
  // map one to one onto the remaining lines.
  std::vector<std::vector<TextChar>> lines;
  for (const TextChar& ch : chars) lines.push_back({ch});
  TolPage page;
  page.blocks.push_back(block_of(std::move(lines)));
  return page;
}

TEST(DuplicateGlyphs, IndexAgreesWithComparingEveryPair) {
  // A fixed seed keeps the rounds repeatable.
  std::mt19937 rng(20);
  for (int round = 0; round < 40; ++round) {
    // Crowded pages of few letters, sizes from tiny to huge, coordinates
    // around the origin and far from it.
    std::uniform_real_distribution<float> pos(round % 2 ? -3 : 1e6f, round % 2 ? 3 : 1e6f + 40);
    // Sizes run from 2^-6 to 2^8, so reaches run from about 0.0016 to 25.6. Near 1e6, floats step
    // by 0.0625, so small reaches there match only identical positions.
    std::uniform_real_distribution<float> log_size(-6, 8);
    std::uniform_int_distribution<int> letter('a', 'c');
    std::vector<TextChar> chars;
    for (int i = 0; i < 400; ++i) {
      TextChar ch = glyph(letter(rng), pos(rng), pos(rng), std::exp2(log_size(rng)));
      // Every seventh glyph after the first takes the origin of glyph i / 2, so exact hits happen
      // even among scattered glyphs; for example, i = 7 copies glyph 3's origin.
      if (i % 7 == 0 && !chars.empty()) ch.origin = chars[static_cast<std::size_t>(i / 2)].origin;
      chars.push_back(ch);
    }
    const std::vector<bool> expected = removed_by_pairs(chars);
    TolPage page = page_of_single_glyph_lines(chars);
    RemoveDuplicateGlyphs(page);
    std::vector<TextChar> kept;
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (!expected[i]) kept.push_back(chars[i]);
    // If every glyph were removed the block would be gone, so an empty page counts as zero lines.
    ASSERT_EQ(page.blocks.empty() ? 0u : page.blocks[0].lines.size(), kept.size()) << round;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(page.blocks[0].lines[i].chars[0].origin.x, kept[i].origin.x);
      EXPECT_EQ(page.blocks[0].lines[i].chars[0].size, kept[i].size);
    }
  }
}

// Sparse pages, most without a copy: one copy set anywhere (across the
// borders of whatever squares a search uses, at any size against its
// original's, near the edge of the reach or just past it) is found, and
// a page without one keeps everything.
TEST(DuplicateGlyphs, OneCopyAmongManyGlyphsIsFound) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    const float size = std::exp2(unit(rng) * 6 - 1);
    std::vector<TextChar> chars;
    for (int i = 0; i < 150; ++i)
      chars.push_back(glyph('a' + static_cast<int>(rng() % 20), unit(rng) * 600, unit(rng) * 800, size));
    // Rounds divisible by 3 add no copy.
    if (round % 3 != 0) {
      const TextChar& original = chars[rng() % chars.size()];
      const float copy_size = size * std::exp2(unit(rng) * 4 - 2);
      // The copy may land before or after its original, so the reach uses the larger of the two
      // sizes. The factor 0.98 keeps the offset bound inside the reach, and 1.02 lets the offset
      // fall just past it on an axis.
      const float reach = 0.1f * std::max(size, copy_size) * (round % 2 ? 0.98f : 1.02f);
      TextChar copy = glyph(original.c, original.origin.x + (unit(rng) * 2 - 1) * reach,
                            original.origin.y + (unit(rng) * 2 - 1) * reach, copy_size);
      chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(rng() % (chars.size() + 1)), copy);
    }
    // The reference also catches chance matches among the random glyphs, so only agreement with it
    // is checked, by x positions in order.
    const std::vector<bool> expected = removed_by_pairs(chars);
    TolPage page = page_of_single_glyph_lines(chars);
    RemoveDuplicateGlyphs(page);
    std::vector<float> kept, left;
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (!expected[i]) kept.push_back(chars[i].origin.x);
    if (!page.blocks.empty())
      for (const TextLine& line : page.blocks[0].lines) left.push_back(line.chars[0].origin.x);
    ASSERT_EQ(left, kept) << round;
  }
}

// --- Flat text outputs ---------------------------------------------------------

TEST(TextOutputs, BlocksPlainTextAndExtractedTextDiffer) {
  struct Case {
    const char* name;
    const char* calls;
    std::vector<std::string> blocks;  // BlockText of each block
    const char* plain;
    const char* extracted;
  };
  // BlockText ends each line with a line feed and gives an empty string for an image. Plain text
  // joins a line ending in a hyphen-minus or soft hyphen to the next line and drops the mark. A
  // line ending in U+2010 keeps both the mark and the break. U+2028 and U+2029 become line feeds.
  // A trailing image leaves the final line feed in place. Across these cases, get_text differs
  // only by giving an image between texts its own empty line.
  const Case cases[] = {
      {"two lines", R"([{"op":"text","text":"L1","x":100,"y":700},{"op":"text","text":"L2","x":100,"y":685.6}])",
       {"L1\nL2\n"}, "L1\nL2", "L1\nL2"},
      {"hyphen-minus", R"([{"op":"text","text":"ex-","x":100,"y":700},
                           {"op":"text","text":"ample","x":100,"y":685.6}])",
       {"ex-\nample\n"}, "example", "example"},
      {"hyphen", R"([{"op":"text","text":"ex\u2010","x":100,"y":700},
                     {"op":"text","text":"ample","x":100,"y":685.6}])",
       {"ex\u2010\nample\n"}, "ex\u2010\nample", "ex\u2010\nample"},
      {"soft hyphen", R"([{"op":"text","text":"ex\u00AD","x":100,"y":700},
                          {"op":"text","text":"ample","x":100,"y":685.6}])",
       {"ex\u00AD\nample\n"}, "example", "example"},
      {"text, image, text", R"([{"op":"text","text":"A","x":100,"y":700},
                                {"op":"image","bbox":[0,0,10,10],"data":"00","width":1,"height":1},
                                {"op":"text","text":"B","x":100,"y":685.6}])",
       {"A\n", "", "B\n"}, "A\nB", "A\n\nB"},
      {"image last", R"([{"op":"text","text":"A","x":100,"y":700},
                         {"op":"image","bbox":[0,0,10,10],"data":"00","width":1,"height":1}])",
       {"A\n", ""}, "A\n", "A\n"},
      {"separators", R"([{"op":"text","text":"a\u2029b\u2028c","x":100,"y":700}])", {"a\nb\nc\n"}, "a\nb\nc",
       "a\nb\nc"},
      {"nothing", "[]", {}, "", ""},
  };
  for (const Case& c : cases) {
    const AnalyzedPage page = analyzed(c.calls);
    std::vector<std::string> blocks;
    for (const TextBlock& block : page.page.blocks) blocks.push_back(BlockText(block));
    EXPECT_EQ(blocks, c.blocks) << c.name << "\n" << page_json(page.page).dump();
    EXPECT_EQ(PagePlainText(page, false), c.plain) << c.name;
    EXPECT_EQ(TolTextExtractor::get_text(page.page), c.extracted) << c.name;
  }
}

TEST(TextOutputs, DashOfABlocksLastLineStays) {
  // Duplicate removal can leave a marked line last in its block.
  TolPage page = replay_page(R"([{"op":"text","text":"ex-","x":100,"y":700},
                                 {"op":"text","text":"ample","x":100,"y":685.6}])");
  // A copy whose block keeps only "ex-", the line the extractor marked with hyphen_end.
  AnalyzedPage marked;
  marked.page = page;
  marked.page.blocks[0].lines.resize(1);
  ASSERT_EQ(marked.page.blocks[0].lines[0].hyphen_end, 1);
  // The hyphen is kept because there is no following line to join.
  EXPECT_EQ(PagePlainText(marked, false), "ex-");
}

TEST(TextOutputs, SortedPlainTextFollowsReadingOrder) {
  // "lower" is drawn first, at y 300. In the view it sits at 492 and "upper" at 92, so sorting
  // puts "upper" first.
  const AnalyzedPage page = analyzed(R"([{"op":"text","text":"lower","x":100,"y":300},{"op":"hint"},
                                         {"op":"text","text":"upper","x":100,"y":700}])");
  EXPECT_EQ(PagePlainText(page, false), "lower\nupper");
  EXPECT_EQ(PagePlainText(page, true), "upper\nlower");
}

}  // namespace
