// The pictures compiled into the plug-in: every path, pixel size and sprite layout, the
// loading animation, how the data is stored, and registering and unregistering it.
#include "resources/themeresources.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>
#include <QRect>
#include <QResource>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <vector>

namespace {

// The trailing slash lets the tests append a bare file name directly.
const QString themeRoot = QStringLiteral(":/theme/game/");

// What the eye reads as a glyph's colour: the fill of its fully opaque pixels.
enum class Ink { White, Orange, DarkGold, Other };

// Names are compared instead of enumerators so that a failed check prints words. The switch has no
// default, which lets the compiler point out an enumerator added later without a name.
const char *inkName(Ink ink)
{
    switch (ink) {
    case Ink::White:
        return "white";
    case Ink::Orange:
        return "orange";
    case Ink::DarkGold:
        return "dark gold";
    case Ink::Other:
        break;
    }
    return "other";
}

// Alpha is ignored, so callers that need solid pixels test it themselves. Greys have no hue: Qt
// reports -1, which becomes -360 here and misses both hue ranges. For example, 0xff8c1a has hue
// 30, saturation 0.9 and value 1.0, so it is Orange.
Ink classifyInk(QRgb pixel)
{
    const QColor c = QColor::fromRgb(pixel);
    if (c.red() >= 235 && c.green() >= 235 && c.blue() >= 235)
        return Ink::White;
    const float hue = c.hsvHueF() * 360.0f;
    const float saturation = c.hsvSaturationF();
    const float value = c.valueF();
    if (saturation >= 0.75f && value >= 0.9f && hue >= 20.0f && hue < 36.0f)
        return Ink::Orange;
    // The hue range overlaps Orange between 34 and 36 degrees, but the value ranges (below 0.8
    // here, at least 0.9 there) keep a pixel from matching both.
    if (saturation >= 0.5f && value >= 0.5f && value < 0.8f && hue >= 34.0f && hue < 52.0f)
        return Ink::DarkGold;
    return Ink::Other;
}

// Colour families of the grounds, looser than glyph inks because grounds are gradients.
enum class Ground { None, Dark, Orange, Blue };

// Alpha plays no part here either. A fully clear pixel stored as 0 reads as black and would count
// as Dark, so the ground check filters on alpha before calling this.
bool inGround(QRgb pixel, Ground ground)
{
    const QColor c = QColor::fromRgb(pixel);
    const float hue = c.hsvHueF() * 360.0f;
    switch (ground) {
    case Ground::Dark:
        // A value of 0.3 admits a brightest channel of up to 76 out of 255, whatever the hue.
        return c.valueF() <= 0.3f;
    case Ground::Orange:
        return c.hsvSaturationF() >= 0.6f && c.valueF() >= 0.6f && hue >= 15.0f && hue < 40.0f;
    case Ground::Blue:
        return c.hsvSaturationF() >= 0.5f && hue >= 210.0f && hue < 240.0f;
    case Ground::None:
        break;
    }
    return false;
}

// One row of the table that drives the per-picture tests. If inks is not empty it needs one entry
// per frame, because it is indexed by frame number.
struct PictureCase
{
    // File name below themeRoot, and the source of the test's name, so it has to be unique in the
    // table.
    const char *name;
    QSize size;
    // Number of equal cells side by side. The tests divide the width by it, so it must be at least
    // 1.
    int frames;
    // Per frame, left to right; empty where the picture is not a single-colour glyph.
    std::vector<Ink> inks;
    Ground ground;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PictureCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Every PNG in the theme needs a row here, since the tree test builds its expected listing from
// this table. The GIF is added there separately.
const std::vector<PictureCase> pngCases = {
    {"close.png", {60, 21}, 3, {Ink::White, Ink::Orange, Ink::White}, Ground::None},
    {"voice.png", {60, 21}, 3, {Ink::White, Ink::Orange, Ink::DarkGold}, Ground::None},
    {"resize.png", {60, 21}, 3, {Ink::White, Ink::Orange, Ink::White}, Ground::None},
    {"switch.png", {60, 21}, 3, {Ink::White, Ink::Orange, Ink::White}, Ground::None},
    {"drag.png", {41, 41}, 1, {Ink::White}, Ground::None},
    {"compere.png", {50, 20}, 1, {}, Ground::Dark},
    {"stoplive.png", {100, 35}, 1, {}, Ground::Orange},
    {"openning_state.png", {89, 95}, 1, {}, Ground::None},
    {"failed_state.png", {84, 83}, 1, {}, Ground::None},
    {"startupcamera.png", {65, 69}, 1, {}, Ground::None},
    {"upgrade_normal.png", {60, 24}, 1, {}, Ground::Orange},
    {"upgrade_hover.png", {60, 24}, 1, {}, Ground::Orange},
    {"upgrade_down.png", {60, 24}, 1, {}, Ground::Orange},
    {"authversion_background.png", {85, 24}, 1, {}, Ground::None},
    {"final_version_background.png", {145, 24}, 1, {}, Ground::None},
    {"authverprompt_background.png", {216, 112}, 1, {}, Ground::Dark},
    {"line_up_prompt.png", {256, 89}, 1, {}, Ground::Dark},
    {"background.png", {240, 220}, 1, {}, Ground::Dark},
    {"control_bg.png", {240, 35}, 1, {}, Ground::None},
    {"icon_love_normal.png", {15, 13}, 1, {}, Ground::None},
    {"icon_love_hover.png", {15, 13}, 1, {}, Ground::None},
    {"zoom_normal.png", {80, 25}, 1, {}, Ground::Blue},
    {"zoom_hover.png", {80, 25}, 1, {}, Ground::Blue},
    {"zoom_down.png", {80, 25}, 1, {}, Ground::Blue},
};

// Converts to non-premultiplied ARGB, so that a pixel's colour can be judged apart from its alpha
// and images compare in one format. A picture that cannot be read stays null.
QImage loadArgb(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

int countPixels(const QImage &image, const std::function<bool(QRgb)> &wanted)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += wanted(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The most frequent fully opaque colour, and how often it occurs.
std::pair<QRgb, int> dominantOpaque(const QImage &image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Antialiased edges, rims and shadows are translucent and come in many shades, so they
            // are left out of the vote.
            if (qAlpha(pixel) == 255)
                ++counts[pixel];
        }
    }
    std::pair<QRgb, int> best {0, 0};
    for (const auto &[colour, count] : counts) {
        // The strict comparison over an ordered map settles ties in favour of the lowest colour
        // value, so the result is repeatable. An image without opaque pixels yields a count of 0.
        if (count > best.second)
            best = {colour, count};
    }
    return best;
}

// Drops the colour channels, so that two images compare equal when their shapes match.
QImage alphaOf(const QImage &image)
{
    return image.convertToFormat(QImage::Format_Alpha8);
}

class ThemeResources : public ::testing::Test
{
protected:
    void SetUp() override { lcRegisterThemeResources(); }
    // A test that unregisters must not leave the pictures missing for the next one.
    void TearDown() override { lcRegisterThemeResources(); }
};

// Both lists are sorted by name before the comparison, so a missing file and an unexpected extra
// one both fail it.
TEST_F(ThemeResources, TreeHoldsExactlyTheWindowPictures)
{
    QStringList expected;
    for (const PictureCase &c : pngCases)
        expected << QString::fromLatin1(c.name);
    expected << QStringLiteral("loading.gif");
    expected.sort();

    EXPECT_EQ(QDir(QStringLiteral(":/theme")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList {QStringLiteral("game")});
    const QStringList present
        = QDir(themeRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(present, expected);
    // 24 table rows plus loading.gif. A picture added to both the theme and the table still has to
    // be counted here.
    EXPECT_EQ(present.size(), 25);
}

// The one exception matches themegen, where line_up_prompt.png is the picture marked to be stored
// raw, which leaves the resource compiler something to compress.
TEST_F(ThemeResources, OnlyTheLineUpPromptIsStoredCompressed)
{
    const QStringList files = QDir(themeRoot).entryList(QDir::Files);
    // Without this an empty listing would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QResource resource(themeRoot + file);
        ASSERT_TRUE(resource.isValid());
        const bool lineUp = file == QStringLiteral("line_up_prompt.png");
        EXPECT_EQ(resource.compressionAlgorithm(),
                  lineUp ? QResource::Compression::ZlibCompression : QResource::Compression::NoCompression);
        // The compressed one must still decode to its picture.
        EXPECT_EQ(resource.uncompressedData().size(), resource.uncompressedSize());
    }
}

TEST_F(ThemeResources, RegisteredAtLoadAndRemovedAndRestoredOnRequest)
{
    const QString close = themeRoot + QStringLiteral("close.png");
    // Static initialisation of the linked resource data has already registered it.
    ASSERT_TRUE(QFile::exists(close));

    lcUnregisterThemeResources();
    EXPECT_FALSE(QFile::exists(close));
    EXPECT_FALSE(QDir(themeRoot).exists());
    EXPECT_TRUE(QPixmap(close).isNull());
    // Created after the removal, so it has to open the path afresh.
    QMovie gone(themeRoot + QStringLiteral("loading.gif"));
    EXPECT_FALSE(gone.isValid());

    lcRegisterThemeResources();
    EXPECT_TRUE(QFile::exists(close));
    EXPECT_EQ(QPixmap(close).size(), QSize(60, 21));

    // Registering again does not stack: a single unregister still removes the pictures.
    lcRegisterThemeResources();
    lcUnregisterThemeResources();
    EXPECT_FALSE(QFile::exists(close));
}

// Inherits the fixture, so the pictures are registered around each run, and takes one table row
// per run.
class ThemePicture
    : public ThemeResources
    , public ::testing::WithParamInterface<PictureCase>
{
};

TEST_P(ThemePicture, HasItsSizeAndIsAPngWithTransparency)
{
    const PictureCase &c = GetParam();
    const QString path = themeRoot + QString::fromLatin1(c.name);
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    // This size comes from the file's header, before read() decodes the pixels. The decoded size
    // is compared separately below.
    EXPECT_EQ(reader.size(), c.size);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), c.size);
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(QPixmap(path).size(), c.size);

    // A button shows whole frames only if the strip divides evenly.
    EXPECT_EQ(c.size.width() % c.frames, 0);
    // Mostly drawn, not an empty canvas of the right size.
    const QImage argb = loadArgb(path);
    const int drawn = countPixels(argb, [](QRgb p) { return qAlpha(p) > 0; });
    // At least a fifth of the area must have some alpha: for a 60 x 21 strip, 252 of 1260 pixels.
    EXPECT_GE(drawn, c.size.width() * c.size.height() / 5);
}

TEST_P(ThemePicture, FramesAreDrawnDistinctAndInTheirColours)
{
    const PictureCase &c = GetParam();
    const QImage image = loadArgb(themeRoot + QString::fromLatin1(c.name));
    // The cells are cut and their pixels read by the table's size, so a picture of another size
    // has to stop the test here.
    ASSERT_EQ(image.size(), c.size);
    const int cellWidth = c.size.width() / c.frames;

    std::vector<QImage> cells;
    for (int i = 0; i < c.frames; ++i)
        cells.push_back(image.copy(i * cellWidth, 0, cellWidth, image.height()));

    for (int i = 0; i < c.frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const QImage &cell = cells[size_t(i)];
        EXPECT_GE(countPixels(cell, [](QRgb p) { return qAlpha(p) > 0; }), 40);
        // Comparing with earlier frames covers each pair once: frame 2 is checked against frames 0
        // and 1.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(cell, cells[size_t(j)]) << "same as frame " << j;
        }
        if (!c.inks.empty()) {
            const auto [colour, count] = dominantOpaque(cell);
            EXPECT_EQ(inkName(classifyInk(colour)), std::string(inkName(c.inks[size_t(i)])))
                << "dominant colour " << QColor(colour).name().toStdString();
            // Guards against a winner that is just a few stray pixels in a cell that is otherwise
            // all soft edges.
            EXPECT_GE(count, 15);
        }
        if (c.frames > 1) {
            // Nothing touches the cell's outer columns, so no state shows a sliver of the next.
            for (int y = 0; y < cell.height(); ++y) {
                // An alpha of up to 40 is tolerated, which leaves room for the faint outer fringe
                // of a soft edge.
                EXPECT_LE(qAlpha(cell.pixel(0, y)), 40) << "left column, row " << y;
                EXPECT_LE(qAlpha(cell.pixel(cellWidth - 1, y)), 40) << "right column, row " << y;
            }
        }
    }
    if (c.frames == 3) {
        // Hovering only recolours the glyph: the picture must not shift or change shape.
        EXPECT_EQ(alphaOf(cells[0]), alphaOf(cells[1]));
    }
    if (c.ground != Ground::None) {
        // Counting from half alpha upwards leaves soft shadows out of the ground.
        const int covered = countPixels(image, [](QRgb p) { return qAlpha(p) >= 128; });
        const int inFamily
            = countPixels(image, [&](QRgb p) { return qAlpha(p) >= 128 && inGround(p, c.ground); });
        // With nothing covered the next check would compare 0 with 0 and pass.
        ASSERT_GT(covered, 0);
        // At least 60 percent, in whole numbers: of 100 covered pixels 60 must match. The slack is
        // for text, edges and gradient ends. The prompt panel that themegen paints, for instance,
        // starts at a blue of 0x56 = 86, too bright for Dark, and darkens downwards.
        EXPECT_GE(inFamily * 10, covered * 6) << "ground: " << inFamily << " of " << covered << " pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ThemePicture, ::testing::ValuesIn(pngCases),
                         [](const ::testing::TestParamInfo<PictureCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // close.png becomes close_png. The cast is needed because
                                 // isalnum() is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

// Compares the first cell of the strip (columns 0 to 19) with the third (columns 40 to 59) at the
// same position in each.
TEST_F(ThemeResources, MutedVoiceFrameIsStruckThrough)
{
    const QImage voice = loadArgb(themeRoot + QStringLiteral("voice.png"));
    int differing = 0;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 20; ++x)
            differing += qAbs(qAlpha(voice.pixel(x, y)) - qAlpha(voice.pixel(40 + x, y))) > 128 ? 1 : 0;
    }
    // Not merely recoloured: the strike changes the shape.
    EXPECT_GE(differing, 20);
    // The strike runs corner to corner, through the empty top left of the loudspeaker.
    int strikeInk = 0;
    int speakerInk = 0;
    // A 5 x 5 patch near the cell's top left corner. In themegen's drawing the slash starts at (4,
    // 4), while the loudspeaker's back begins lower, at about y 8.
    for (int y = 2; y < 7; ++y) {
        for (int x = 2; x < 7; ++x) {
            strikeInk += classifyInk(voice.pixel(40 + x, y)) == Ink::DarkGold ? 1 : 0;
            speakerInk += qAlpha(voice.pixel(x, y)) == 255 ? 1 : 0;
        }
    }
    EXPECT_GE(strikeInk, 3);
    EXPECT_EQ(speakerInk, 0);
}

TEST_F(ThemeResources, DragArrowIsCentredForTheCursorHotSpot)
{
    // The drag cursor puts its hot spot at the image centre, so the white arrow (its shadow
    // aside) must be centred on it.
    const QImage drag = loadArgb(themeRoot + QStringLiteral("drag.png"));
    // Starts null, and uniting a null rectangle with a pixel gives that pixel, so the box grows
    // from the first white pixel found.
    QRect arrow;
    for (int y = 0; y < drag.height(); ++y) {
        for (int x = 0; x < drag.width(); ++x) {
            if (qAlpha(drag.pixel(x, y)) == 255 && classifyInk(drag.pixel(x, y)) == Ink::White)
                arrow |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(arrow.isEmpty());
    // right() is the last column inside the box, so equal margins mean left = 40 - right: a box
    // from column 5 to column 35 passes.
    EXPECT_EQ(arrow.left(), drag.width() - 1 - arrow.right());
    EXPECT_EQ(arrow.top(), drag.height() - 1 - arrow.bottom());
    EXPECT_GE(arrow.width(), 30);
    EXPECT_EQ(classifyInk(drag.pixel(20, 20)), Ink::White);
}

TEST_F(ThemeResources, LabelsCarryWhiteTextAcrossTheirWidth)
{
    struct LabelCase
    {
        const char *name;
        int minTextWidth; // a row of CJK glyphs (and icon) at the label's font size
    };
    // The minimum widths sit a little below what themegen lays out, allowing for the side bearings
    // of the glyphs. Three 12-pixel characters take 36, the stop square, gap and four 14-pixel
    // characters 8 + 6 + 56 = 70, and the arrow, gap and two 12-pixel characters 7 + 3 + 24 = 34.
    const LabelCase labels[] = {
        {"compere.png", 30},       {"stoplive.png", 60},     {"upgrade_normal.png", 30},
        {"upgrade_hover.png", 30}, {"upgrade_down.png", 30},
    };
    for (const LabelCase &label : labels) {
        SCOPED_TRACE(label.name);
        const QImage image = loadArgb(themeRoot + QString::fromLatin1(label.name));
        // The box around all solid white pixels, so a white icon beside the text widens it too.
        QRect text;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 255 && classifyInk(image.pixel(x, y)) == Ink::White)
                    text |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_FALSE(text.isEmpty());
        EXPECT_GE(text.width(), label.minTextWidth);
        // Glyphs of 12 to 14 pixels: taller than a rule, not filling the ground.
        EXPECT_GE(text.height(), 8);
        // A ground that came out white would fill the whole height and fail here.
        EXPECT_LT(text.height(), image.height());
    }
}

TEST_F(ThemeResources, LoadingAnimationIsALoopingGifStrip)
{
    const QString path = themeRoot + QStringLiteral("loading.gif");
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("gif"));
    EXPECT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.size(), QSize(102, 6));
    EXPECT_EQ(reader.imageCount(), 24);
    // A loading indicator runs until the picture arrives.
    EXPECT_EQ(reader.loopCount(), -1);

    std::vector<QImage> frames;
    while (reader.canRead()) {
        const QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << reader.errorString().toStdString();
        frames.push_back(frame.convertToFormat(QImage::Format_ARGB32));
        // Milliseconds, which is 4 of the hundredths that GIF stores. One turn of 24 frames takes
        // 960 ms.
        EXPECT_EQ(reader.nextImageDelay(), 40) << "after frame " << frames.size() - 1;
    }
    ASSERT_EQ(frames.size(), 24u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const QImage &frame = frames[i];
        EXPECT_EQ(frame.size(), QSize(102, 6));
        // Rounded ends: the corners are clear, the middle row is solid.
        EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(frame.pixel(101, 5)), 0);
        // The end caps have a radius of half the height, 3 pixels, so columns 3 to 98 lie between
        // them.
        for (int x = 3; x < 99; ++x)
            EXPECT_EQ(qAlpha(frame.pixel(x, 3)), 255) << "x " << x;
        EXPECT_GE(countPixels(frame, [](QRgb p) { return inGround(p, Ground::Orange); }), 3);
        if (i > 0) {
            // Two equal frames in a row would show as a stutter.
            EXPECT_NE(frame, frames[i - 1]);
        }
    }
}

TEST_F(ThemeResources, LoadingAnimationPlaysThroughQMovie)
{
    QMovie movie(themeRoot + QStringLiteral("loading.gif"));
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 24);

    // The spy has to exist before start(), which shows the first frame at once, as the size check
    // right after it relies on.
    QSignalSpy changed(&movie, &QMovie::frameChanged);
    movie.start();
    EXPECT_EQ(movie.currentImage().size(), QSize(102, 6));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 3; }, 5000));
    movie.stop();
    // Stops the test before the indexed reads below if fewer than three frames were reported.
    ASSERT_GE(changed.count(), 3);
    // Frames advance in order from the first.
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 1);
    EXPECT_EQ(changed.at(2).at(0).toInt(), 2);
}

} // namespace
