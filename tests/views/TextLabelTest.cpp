// Text laid out once and drawn again must look exactly as drawn afresh: the kept layout against
// QPainter::drawText, and a label changed after a paint against a new label in the final state.
#include "views/FormattedText.h"
#include "views/Theme.h"
#include "views/Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

namespace {

using theme::TextStyle;

// One drawing to compare: the name becomes the test's suffix, the text is UTF-8, the flags are Qt
// alignment and wrap flags, and the rect is in the painter's coordinates; style defaults to body,
// so most rows leave it out.
struct DrawCase {
    const char* name;
    const char* text;
    int flags;
    QRectF rect;
    TextStyle style = TextStyle::body;
};

// Each row varies one thing: alignment, a rect narrower or shorter than its line, a newline or tab
// under TextSingleLine, non-Latin text, empty text, a fractional origin, word wrap under each
// vertical alignment, a rect too short for its wrapped lines, a hard break inside wrapped text, or
// a word wider than the rect; every rect lies inside the 200 by 110 image from blank().
const DrawCase kDrawCases[] = {
    {"LeftLine", "Slap #12", Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, {0, 0, 160, 24}},
    {"RightLine", "0.7268g", Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, {0, 0, 160, 24}},
    {"CentredLine", "Total Slaps", Qt::AlignCenter | Qt::TextSingleLine, {0, 0, 161, 23}, TextStyle::caption2},
    {"LineWiderThanTheRectIsClipped",
     "Listening for slaps...",
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
     {0, 0, 60, 20}},
    {"LineTallerThanTheRect", "Bonkly", Qt::AlignCenter | Qt::TextSingleLine, {0, 0, 120, 9}, TextStyle::title2},
    {"LineBreakOnOneLine", "two\nlines", Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, {0, 0, 160, 24}},
    {"TabAndAmpersand", "Save\t& Quit", Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, {0, 0, 160, 24}},
    {"NonLatin", "Ünïcödé ✓ 日本 →", Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, {0, 0, 180, 24}},
    {"Empty", "", Qt::AlignCenter | Qt::TextSingleLine, {0, 0, 160, 24}},
    {"OffsetRect",
     "/media/someone/BACKUP",
     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
     {10.5, 20, 120, 14},
     TextStyle::caption2},
    {"WrappedTopLeft",
     "Yells \"ow!\" when you slap the laptop, louder the harder you slap",
     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
     {0, 0, 120, 100},
     TextStyle::caption},
    {"WrappedCentredTop",
     "Turn it on in Settings to log charging and AC power changes.",
     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
     {0, 0, 130, 100},
     TextStyle::caption},
    {"WrappedInARectTooShort",
     "Plug or unplug your laptop, or wait for charging to start or stop.",
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
     {0, 0, 110, 30}},
    {"WrappedBottomRight",
     "A volume with a rather long name indeed",
     Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap,
     {0, 0, 100, 90}},
    {"WrappedWithALineBreak",
     "first line\nsecond line which wraps",
     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
     {0, 0, 90, 90}},
    {"UnbreakableWord",
     "averyveryverylongwordwithoutspaces",
     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
     {0, 0, 70, 60}},
};

// gtest prints a failing parameter through this, so a failure names the case instead of dumping
// the struct's bytes.
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

// All three images come from here with the same size, format and opaque white fill, so QImage's ==
// compares only what was drawn on them.
QImage blank()
{
    QImage image(200, 110, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Both paths must start from identical painter state, since a different pen, font or hint would
// make the images differ for reasons other than layout.
void prepare(QPainter& painter, TextStyle style)
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0x1d, 0x1d, 0x1f));
    painter.setFont(theme::font(style));
}

class FormattedTextDraws : public ::testing::TestWithParam<DrawCase> {};

// The reference comes from QPainter::drawText; one FormattedText, laid out once, then draws on two
// images with two painters, and both results must equal the reference.
TEST_P(FormattedTextDraws, ThePixelsOfDrawTextFirstTimeAndAgain)
{
    const DrawCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    QImage expected = blank();
    {
        QPainter painter(&expected);
        prepare(painter, c.style);
        painter.drawText(c.rect, c.flags, text);
    }
    QImage first = blank();
    QImage again = blank();
    QPainter painter(&first);
    prepare(painter, c.style);
    // The layout is built once, from a painter that already holds the case's font, and is then
    // kept; the draw on `again` reuses this object rather than laying out anew.
    const widgets::FormattedText formatted(text, c.rect, c.flags, painter);
    formatted.draw(painter);
    // Painting on `first` ends before a second painter starts on `again`, so the two draws are
    // independent uses of the kept layout.
    painter.end();
    QPainter second(&again);
    prepare(second, c.style);
    formatted.draw(second);
    second.end();
    EXPECT_TRUE(first == expected) << "first draw";
    EXPECT_TRUE(again == expected) << "drawn again from the kept layout";
}

// Test names come from the case names, e.g.
// Texts/FormattedTextDraws.ThePixelsOfDrawTextFirstTimeAndAgain/LeftLine, so each name must be
// unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Texts, FormattedTextDraws, ::testing::ValuesIn(kDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Everything a label shows, set through its setters.
struct LabelState {
    // The defaults are one line of body text in a 200 by 24 label; each ChangeCase overrides only
    // what it needs through designated initialisers.
    QString text = QStringLiteral("Listening for slaps...");
    TextStyle style = TextStyle::body;
    QSize size{200, 24};
    bool wrap = false;
    int maxLines = 0;
    Qt::TextElideMode elide = Qt::ElideRight;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    qreal minimumScale = 1.0;
};

// Both the changed label and the fresh one are set up through this one function, in the same
// setter order with the size last, so any difference between their pictures comes from the change
// after a paint, not from the order of setters.
void apply(widgets::TextLabel& label, const LabelState& s)
{
    label.setTextFont(theme::font(s.style));
    label.setWrapping(s.wrap, s.maxLines);
    label.setElide(s.elide);
    label.setAlignment(s.alignment);
    label.setMinimumScale(s.minimumScale);
    label.setText(s.text);
    label.resize(s.size);
}

// These texts are long enough for width, elision, scale and wrapping to change what is drawn; the
// test's ASSERT_FALSE checks this for each case.
const QString kLong = QStringLiteral("/home/someone/Music/Sound effects/very long folder name/slaps");
const QString kSentence = QStringLiteral("Plug or unplug your laptop, or wait for charging to start or stop.");

// `change` edits a copy of `before` to give the final state, so each case names only its one
// difference.
struct ChangeCase {
    const char* name;
    LabelState before;
    std::function<void(LabelState&)> change;
};

// Each case changes one setter or the size of a label that has already painted: text, size in
// either direction, font, elide mode, alignment, minimum scale, wrapping or its line limit.
const ChangeCase kChangeCases[] =
    {
        {"Text", {}, [](LabelState& s) { s.text = QStringLiteral("Ready"); }},
        {"TextThatNowElides", {}, [](LabelState& s) { s.text = kLong; }},
        {"NarrowerElides",
         {.text = kLong, .size = {400, 24}},
         [](LabelState& s) {
    s.size = {120, 24};
         }},
        {"WiderShowsAll",
         {.text = kLong, .size = {120, 24}},
         [](LabelState& s) {
    s.size = {400, 24};
         }},
                 {"Taller",
                  {.size = {200, 18}},
                  [](LabelState& s) {
    s.size = {200, 60};
                  }},
    {"Font", {}, [](LabelState& s) { s.style = TextStyle::title3; }},
    {"ElideMode", {.text = kLong, .size = {150, 24}}, [](LabelState& s) { s.elide = Qt::ElideMiddle; }},
    {"Alignment", {}, [](LabelState& s) { s.alignment = Qt::AlignRight | Qt::AlignVCenter; }},
    {"MinimumScale", {.text = kLong, .size = {300, 24}}, [](LabelState& s) { s.minimumScale = 0.7; }},
    {"ShrunkAtANewWidth",
     {.text = kLong, .size = {330, 24}, .minimumScale = 0.7},
     [](LabelState& s) {
    // The label first fits the text at 330 pixels with scaling allowed down to 0.7; any scale
    // worked out there must not carry over to 280.
    s.size = {280, 24};
     }},
    {"WrappingOn", {.text = kSentence, .size = {140, 80}}, [](LabelState& s) { s.wrap = true; }},
    {"LineLimit", {.text = kSentence, .size = {120, 80}, .wrap = true}, [](LabelState& s) { s.maxLines = 2; }},
    {"WrappedNarrower",
     {.text = kSentence, .size = {200, 80}, .wrap = true, .maxLines = 2},
     [](LabelState& s) {
    // The two-line limit stays while the width falls from 200 to 110, so the limit must hold for
    // the new line breaks.
    s.size = {110, 80};
     }},
    {"WrappedText",
     {.text = kSentence, .size = {140, 80}, .wrap = true},
     [](LabelState& s) { s.text = QStringLiteral("Turn it on in Settings to log mounts and unmounts."); }},
    };

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// grab() paints the widget off screen, so none of these labels needs to be shown.
QImage picture(widgets::TextLabel& label) { return label.grab().toImage(); }

class LabelChangedAfterAPaint : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LabelChangedAfterAPaint, LooksLikeANewLabelInItsNewState)
{
    const ChangeCase& c = GetParam();
    // The final state is a copy of `before` with the case's change applied.
    LabelState after = c.before;
    c.change(after);

    widgets::TextLabel changed;
    apply(changed, c.before);
    const QImage before = picture(changed);
    // A second paint before the change, so whatever the label keeps from a paint has been reused
    // once and must still be dropped when its state changes.
    picture(changed); // a second paint, from what the first kept
    apply(changed, after);

    widgets::TextLabel fresh;
    apply(fresh, after);
    const QImage expected = picture(fresh);
    // If the before picture already equals the final one, a label that ignored the change would
    // pass, so the case must fail instead.
    ASSERT_FALSE(before == expected) << "the change shows no difference; the case checks nothing";
    EXPECT_TRUE(picture(changed) == expected);
}

INSTANTIATE_TEST_SUITE_P(Labels, LabelChangedAfterAPaint, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrapped line never ends in the dashes of a command-line option: the option moves to the next
// line whole, as if the text broke before it.
TEST(WrappedTextLabel, KeepsACommandLineOptionWhole)
{
    const QString text = QStringLiteral("you may start it with --sensor replay.");
    const QFontMetricsF metrics(theme::font(TextStyle::footnote));
    // Room for the dashes on the first line, not for the option's name.
    const int width = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("you may start it with --")))) + 2;
    // The rest of the text must fit on one line, so the reference with its hard break shows
    // exactly two lines and is not wrapped again.
    ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("--sensor replay.")), width);
    // Once with maxLines 0 and once with a limit of 2, just enough for the two lines.
    for (const int maxLines : {0, 2}) {
        LabelState state{
            .text = text, .style = TextStyle::footnote, .size = {width, 60}, .wrap = true, .maxLines = maxLines};
        widgets::TextLabel label;
        apply(label, state);
        // The reference breaks by hand before the option, as the wrapped label is expected to.
        state.text = QStringLiteral("you may start it with\n--sensor replay.");
        widgets::TextLabel broken;
        apply(broken, state);
        EXPECT_TRUE(picture(label) == picture(broken)) << "at most " << maxLines << " lines";
        // Equal heights for the same width mean a layout gives both labels the same room, not only
        // the same pixels.
        EXPECT_EQ(label.heightForWidth(width), broken.heightForWidth(width));
        // The break exists only in the layout: the text and the accessible name stay exactly as
        // set.
        EXPECT_EQ(label.text(), text);
        EXPECT_EQ(label.accessibleName(), text);
    }
}

// Layout requests and resizes are posted events that can post more, so one pass may not finish
// them; six passes is a fixed count, not a wait on a condition.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
    }
}

// A label whose size hint changes tells its layout, which gives it the room; one on a line
// whose hint stays the same needs no relayout, so the hints must still be right after it.
TEST(TextLabelInALayout, GetsTheWidthOfALongerText)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* label = new widgets::TextLabel;
    // With a fixed horizontal policy the layout gives the label exactly its size hint's width, and
    // the stretch takes the rest of the 400 pixels.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    label->setText(QStringLiteral("Slap #12"));
    layout->addWidget(label);
    layout->addStretch(1);
    window.resize(400, 60);
    window.show();
    settle();
    const int narrow = label->width();

    label->setText(QStringLiteral("Slap #13")); // digits are of one width in most fonts: no relayout
    settle();
    // Even when no relayout is needed, the width must equal the new hint.
    EXPECT_EQ(label->width(), label->sizeHint().width());
    label->setText(QStringLiteral("Slap #1,234,567"));
    settle();
    // The longer text must make the layout widen the label to its new hint.
    EXPECT_GT(label->width(), narrow);
    EXPECT_EQ(label->width(), label->sizeHint().width());
}

TEST(TextLabelInALayout, WrappedGetsTheHeightOfMoreText)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new widgets::TextLabel;
    // Wrapping makes the label's height depend on its width, which the vertical layout asks for
    // through heightForWidth.
    label->setWrapping(true);
    label->setText(QStringLiteral("Short"));
    layout->addWidget(label);
    layout->addStretch(1);
    window.resize(150, 300);
    window.show();
    settle();
    const int oneLine = label->height();

    label->setText(kSentence);
    settle();
    EXPECT_GT(label->height(), oneLine);
    // The layout must have used heightForWidth for the new text at the label's actual width.
    EXPECT_EQ(label->height(), label->heightForWidth(label->width()));
}

} // namespace
