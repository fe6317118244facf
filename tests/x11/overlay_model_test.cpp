// The overlay's state machine, toolbar hit test and drawing geometry, without X.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/overlay_model.h"

namespace qpx::platform {
namespace {

// Replays user input against the overlay's state functions and compares state, hit codes and
// rectangles with worked values. One SelectionState comes from begin_selection, is changed in
// place by the press, move, release and key calls, and is then read by selection_rect and
// selection_shown; feed drives that path. Label, dimming, frame and toolbar geometry are tested as
// plain functions of sizes and rectangles. The drawn button boxes are also compared with
// toolbar_hit, so that drawing and clicking agree.
constexpr int32_t W = 1920, H = 1080;  // toolbar left = (1920 - 332) / 2 = 794; bar from y 1032

struct Input {
    enum Kind { Press, Move, Release, Enter, Esc, OtherKey } kind;
    int32_t x = 0, y = 0;
};

struct Fed {
    SelectionState state;
    OverlayStep last;
    std::optional<OverlayAction> end;  // the first step that ended the loop
};

// Applies every input, even those after a step that ended the loop, so the returned state reflects
// the whole list and not the moment of the first end.
Fed feed(const std::vector<Input>& inputs) {
    Fed r{begin_selection(W, H), {}, {}};
    for (const Input& in : inputs) {
        switch (in.kind) {
            case Input::Press: r.last = on_left_press(r.state, in.x, in.y); break;
            case Input::Move: r.last = on_pointer_move(r.state, in.x, in.y); break;
            case Input::Release: r.last = on_left_release(r.state); break;
            case Input::Enter: r.last = on_key(r.state, OverlayKey::Enter); break;
            case Input::Esc: r.last = on_key(r.state, OverlayKey::Escape); break;
            case Input::OtherKey: r.last = on_key(r.state, OverlayKey::Other); break;
        }
        // Without the !r.end test a later ending step would replace the action that came first.
        if (r.last.end && !r.end) r.end = r.last.end;
    }
    return r;
}

Input press(int32_t x, int32_t y) { return {Input::Press, x, y}; }
Input move(int32_t x, int32_t y) { return {Input::Move, x, y}; }
const Input release{Input::Release};
const Input enter{Input::Enter};
const Input esc{Input::Esc};

// selection holds the raw corners in drag order, so after an up-left drag start is larger than
// end. last_repaints concerns the final input alone.
struct MachineCase {
    const char* name;
    std::vector<Input> inputs;
    OverlayPhase phase;
    bool dragging;
    OverlaySelection selection;
    std::optional<OverlayAction> end;
    bool last_repaints;
};

// A release leads to Selected when the corners differ in both x and y: (100, 80) to (101, 81) is
// enough, (100, 80) to (300, 80) is not and keeps its corners until the next press. Enter and
// Escape report an action but leave phase and drag flag as they are.
TEST(OverlayModel, StateMachine) {
    constexpr OverlayPhase selecting = OverlayPhase::Selecting, selected = OverlayPhase::Selected;
    constexpr OverlayAction confirm = OverlayAction::Confirm, copy = OverlayAction::Copy;
    constexpr OverlayAction cancel = OverlayAction::Cancel;
    const std::vector<Input> selection = {press(10, 10), move(50, 60), release};  // ends Selected
    // Puts a finished selection in front of the case's own inputs. Once Selected, a press picks a
    // toolbar action or does nothing, and the corners stay.
    const auto then = [&](std::vector<Input> more) {
        std::vector<Input> all = selection;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // For the toolbar presses, x 794 is the first column of OK, 960 the middle of Copy and 1076
    // the middle of Cancel. y 1035 is inside the bar but above the button rows, which start at
    // 1040.
    const MachineCase cases[] = {
        {"fresh overlay", {}, selecting, false, {0, 0, 0, 0}, {}, false},
        {"press starts a drag", {press(100, 80)}, selecting, true, {100, 80, 100, 80}, {}, true},
        {"move drags the end", {press(100, 80), move(300, 50)}, selecting, true, {100, 80, 300, 50}, {},
         true},
        {"move without a press does nothing", {move(300, 50)}, selecting, false, {0, 0, 0, 0}, {}, false},
        {"click without movement stays selecting", {press(100, 80), release}, selecting, false,
         {100, 80, 100, 80}, {}, true},
        {"drag along one axis stays selecting", {press(100, 80), move(300, 80), release}, selecting, false,
         {100, 80, 300, 80}, {}, true},
        {"a new press after a failed drag starts over", {press(100, 80), move(300, 80), release, press(5, 6)},
         selecting, true, {5, 6, 5, 6}, {}, true},
        {"one pixel both ways is a selection", {press(100, 80), move(101, 81), release}, selected, false,
         {100, 80, 101, 81}, {}, true},
        {"drag up and left is a selection", {press(300, 200), move(100, 50), release}, selected, false,
         {300, 200, 100, 50}, {}, true},
        {"selected: a press above the bar keeps the selection",
         then({press(500, 500), move(700, 700), release}), selected, false, {10, 10, 50, 60}, {}, false},
        {"release without a press does nothing", {release}, selecting, false, {0, 0, 0, 0}, {}, false},
        {"enter during a drag confirms the rectangle of that moment", {press(10, 10), move(50, 60), enter},
         selecting, true, {10, 10, 50, 60}, confirm, false},
        {"enter without a selection confirms nothing", {enter}, selecting, false, {0, 0, 0, 0}, confirm,
         false},
        {"esc while selecting cancels", {esc}, selecting, false, {0, 0, 0, 0}, cancel, false},
        {"esc during a drag cancels", {press(10, 10), move(50, 60), esc}, selecting, true, {10, 10, 50, 60},
         cancel, false},
        {"esc when selected cancels", then({esc}), selected, false, {10, 10, 50, 60}, cancel, false},
        {"other keys do nothing", then({Input{Input::OtherKey}}), selected, false, {10, 10, 50, 60}, {},
         false},
        {"selected: OK button confirms", then({press(794, 1040)}), selected, false, {10, 10, 50, 60}, confirm,
         false},
        {"selected: Copy button copies", then({press(960, 1056)}), selected, false, {10, 10, 50, 60}, copy,
         false},
        {"selected: Cancel button cancels", then({press(1076, 1056)}), selected, false, {10, 10, 50, 60},
         cancel, false},
        {"selected: bar margin does nothing", then({press(960, 1035)}), selected, false, {10, 10, 50, 60}, {},
         false},
    };
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed r = feed(c.inputs);
        EXPECT_EQ(r.state.phase, c.phase);
        EXPECT_EQ(r.state.dragging, c.dragging);
        EXPECT_EQ(r.state.start_x, c.selection.start_x);
        EXPECT_EQ(r.state.start_y, c.selection.start_y);
        EXPECT_EQ(r.state.end_x, c.selection.end_x);
        EXPECT_EQ(r.state.end_y, c.selection.end_y);
        EXPECT_EQ(r.end, c.end);
        // With no inputs there was no step, so r.last is just a default value.
        if (!c.inputs.empty()) {
            EXPECT_EQ(r.last.repaint, c.last_repaints);
        }
    }
}

// take_selection works in mid-drag too: the inputs hold no release. Once the phase is Done, press,
// move and release must not alter the corners, yet a press still asks for a repaint and Escape
// still reports Cancel.
TEST(OverlayModel, DoneIgnoresInputAndTakeSelectionEndsTheOverlay) {
    SelectionState s = feed({press(10, 20), move(40, 70)}).state;
    const OverlaySelection taken = take_selection(s);
    EXPECT_EQ(taken.start_x, 10);
    EXPECT_EQ(taken.end_y, 70);
    EXPECT_EQ(s.phase, OverlayPhase::Done);
    EXPECT_TRUE(on_left_press(s, 500, 500).repaint);
    on_pointer_move(s, 600, 600);
    on_left_release(s);
    EXPECT_EQ(s.phase, OverlayPhase::Done);
    EXPECT_EQ(s.start_x, 10);
    EXPECT_EQ(s.end_x, 40);
    EXPECT_EQ(on_key(s, OverlayKey::Escape).end, OverlayAction::Cancel);
}

// Rows decide first: 1032 starts the bar, 1040 to 1071 are button rows, and the rest of the bar is
// BarMargin, even y 5000. Within the button rows each area is 116 wide, a button of 100 plus the
// gap of 16 after it: 794 to 909 is Ok, 910 to 1025 is Copy, and any other x is Cancel.
TEST(OverlayModel, ToolbarHitTest) {
    struct Case {
        int32_t width, x, y;
        ToolbarHit hit;
    } const cases[] = {
        {W, 900, 0, ToolbarHit::AboveBar},      {W, 900, 1031, ToolbarHit::AboveBar},
        {W, 900, -5, ToolbarHit::AboveBar},     {W, 900, 1032, ToolbarHit::BarMargin},
        {W, 900, 1039, ToolbarHit::BarMargin},  {W, 900, 1072, ToolbarHit::BarMargin},
        {W, 900, 1079, ToolbarHit::BarMargin},  {W, 900, 5000, ToolbarHit::BarMargin},
        {W, 794, 1040, ToolbarHit::Ok},         {W, 893, 1071, ToolbarHit::Ok},
        {W, 909, 1050, ToolbarHit::Ok},  // the gap after OK
        {W, 910, 1050, ToolbarHit::Copy},       {W, 1025, 1050, ToolbarHit::Copy},
        {W, 1026, 1050, ToolbarHit::Cancel},    {W, 1125, 1050, ToolbarHit::Cancel},
        {W, 1900, 1050, ToolbarHit::Cancel},    {W, 784, 1050, ToolbarHit::Cancel},  // 10 left of OK
        {W, 793, 1050, ToolbarHit::Cancel},     {W, -30, 1050, ToolbarHit::Cancel},
        // (331 - 332) / 2 truncates to 0, not -1: x 115 is still in the OK area.
        {331, 115, 1050, ToolbarHit::Ok},       {331, 116, 1050, ToolbarHit::Copy},
        // Narrower than the toolbar: left = -116, so x 0 is the start of Copy.
        {100, 0, 1050, ToolbarHit::Copy},       {100, -117, 1050, ToolbarHit::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(toolbar_hit(c.width, H, c.x, c.y), c.hit);
    }
}

// Either drag direction gives the same rectangle, and the far edge is exclusive: 100 to 300 is 200
// wide.
TEST(OverlayModel, SelectionRectAndWhenItShows) {
    const auto rect_of = [](std::vector<Input> in) { return selection_rect(feed(in).state); };
    EXPECT_EQ(rect_of({press(100, 50), move(300, 200)}), (Rect{100, 50, 200, 150}));
    EXPECT_EQ(rect_of({press(300, 200), move(100, 50)}), (Rect{100, 50, 200, 150}));
    EXPECT_EQ(rect_of({press(100, 50), move(100, 200)}), (Rect{100, 50, 1, 150}));  // sides at least 1
    EXPECT_EQ(rect_of({press(100, 50), move(101, 51)}), (Rect{100, 50, 1, 1}));

    // The corners alone can't decide this: (1, 1) to (1, 1) shows during a drag, while (1, 1) to
    // (9, 1) is hidden after the release.
    EXPECT_FALSE(selection_shown(feed({}).state));
    EXPECT_TRUE(selection_shown(feed({press(1, 1)}).state));
    EXPECT_FALSE(selection_shown(feed({press(1, 1), move(9, 1), release}).state));
    EXPECT_TRUE(selection_shown(feed({press(1, 1), move(9, 9), release}).state));
}

// The size label on a 1920 x 1080 overlay, 100 pixels wide: below the selection where it fits, else
// above it, else inside it; always wholly on the overlay and never over the toolbar's 48 rows.
TEST(OverlayModel, SizeLabelStaysOnScreenAboveTheToolbar) {
    // The label keeps 6 pixels from the selection. {100, 50, 200, 150} ends at row 200, so the
    // label below starts at 206; above, it starts 6 + 18 rows over the top, so 500 gives 476. x is
    // the right edge less 120, but not left of the selection, then shifted so that all 100 pixels
    // are on the overlay.
    constexpr int32_t W = 1920, H = 1080, text = 100, lowest = H - 48 - kLabelCellHeight;  // y 1014
    // Heights 508 and 509 straddle the limit: 500 + 508 + 6 = 1014 still fits, 1015 does not. A
    // selection from row 0 down to the toolbar has room on neither side, so its label goes inside,
    // at lowest.
    const struct {
        const char* name;
        Rect selection;
        int32_t x, y;
    } cases[] = {
        {"in the middle: below, from 120 left of the right edge", {100, 50, 200, 150}, 180, 206},
        {"narrow: below, from its left edge", {100, 50, 1, 1}, 100, 57},
        {"at the top edge: below", {300, 0, 400, 200}, 580, 206},
        {"just fits above the toolbar: below", {300, 500, 400, 508}, 580, 1014},
        {"one row lower: above", {300, 500, 400, 509}, 580, 476},
        {"reaching the bottom edge: above", {500, 700, 300, 380}, 680, 676},
        {"the whole overlay: inside, over the toolbar", {0, 0, W, H}, 1800, lowest},
        {"from the top edge to the toolbar: inside", {40, 0, 400, 1060}, 320, lowest},
        {"beyond the bottom edge: above", {500, 900, 300, 400}, 680, 876},
        {"at the right edge: moved left", {1850, 100, 70, 20}, W - text, 126},
        {"beyond the right edge: moved left", {1700, 100, 400, 20}, W - text, 126},
        {"beyond the left edge: moved right", {-300, 100, 200, 20}, 0, 126},
        {"tiny, top-left corner", {0, 0, 1, 1}, 0, 7},
        {"tiny, bottom-right corner", {1919, 1079, 1, 1}, W - text, lowest},
        {"tiny, in the toolbar's rows", {960, 1050, 2, 2}, 960, lowest},
        {"tiny, just above the toolbar: above", {960, 1025, 2, 2}, 960, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextPlace label = size_label(c.selection, text, W, H);
        EXPECT_EQ(label.text, size_label_text(c.selection));
        EXPECT_EQ(label.x, c.x);
        EXPECT_EQ(label.y, c.y);
        // These limits are checked apart from the table, so a wrong expected value can't hide a
        // label that leaves the overlay or covers the toolbar.
        EXPECT_GE(label.x, 0);
        EXPECT_LE(label.x + text, W);
        EXPECT_GE(label.y, 0);
        EXPECT_LE(label.y + kLabelCellHeight, H - 48);
    }
    EXPECT_EQ(size_label_text({0, 0, 200, 150}), " 200 x 150 ");
    EXPECT_EQ(size_label_text({0, 0, 1, 1}), " 1 x 1 ");
}

// The dimmed bands and the selection's visible part cover the overlay exactly once.
TEST(OverlayModel, DimBandsTileTheOutside) {
    constexpr int32_t w = 40, h = 30;
    // Some of these cross an edge. {-5, -5, 100, 100} leaves nothing to dim, while {50, 10, 5, 5}
    // lies wholly outside, so the bands must cover all 1200 pixels.
    const Rect rects[] = {{10, 8, 12, 9}, {0, 0, 5, 5}, {35, 25, 5, 5}, {-10, -4, 20, 10},
                          {30, 20, 50, 50}, {-5, -5, 100, 100}, {50, 10, 5, 5}, {0, 0, 40, 30}};
    for (const Rect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
        std::vector<int> covered(w * h, 0);
        std::vector<Rect> parts = dim_bands(r, w, h);
        for (const Rect& b : parts) {
            // A rectangle that clipping leaves unchanged lies within the overlay, which also keeps
            // the index into covered in range.
            EXPECT_EQ(clip_rect(b, w, h), b) << "band leaves the overlay";
            EXPECT_GT(b.width, 0);
            EXPECT_GT(b.height, 0);
        }
        const size_t bands = parts.size();
        // The visible part goes in last, so its index equals bands; its pixels alone must be
        // inside r.
        parts.push_back(clip_rect(r, w, h));
        for (size_t i = 0; i < parts.size(); ++i) {
            const Rect& p = parts[i];
            for (int32_t y = p.y; y < p.y + p.height; ++y) {
                for (int32_t x = p.x; x < p.x + p.width; ++x) {
                    ++covered[y * w + x];
                    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                    EXPECT_EQ(inside, i == bands) << "pixel " << x << "," << y;
                }
            }
        }
        // 0 is a gap, 2 an overlap. ASSERT ends the test at the first wrong pixel instead of
        // reporting up to 1200.
        for (int v : covered) ASSERT_EQ(v, 1);
    }
}

// The selection covers columns 10 to 39 and rows 20 to 35; the frame may use the two-pixel ring
// around it. A set counts a pixel once even if two dashes share it, so this checks where the frame
// is, not how it is divided.
TEST(OverlayModel, FrameDashesLieJustOutsideTheSelection) {
    const Rect r{10, 20, 30, 16};
    std::set<std::pair<int, int>> on;
    for (const Rect& d : frame_dashes(r)) {
        for (int y = d.y; y < d.y + d.height; ++y) {
            for (int x = d.x; x < d.x + d.width; ++x) on.insert({x, y});
        }
    }
    for (const auto& [x, y] : on) {
        const bool inside = x >= 10 && x < 40 && y >= 20 && y < 36;
        const bool in_ring = x >= 8 && x < 42 && y >= 18 && y < 38;
        EXPECT_TRUE(in_ring && !inside) << x << "," << y;
    }
    // Top side from its left end (x 8): 6 on, 4 off.
    EXPECT_TRUE(on.count({8, 18}) && on.count({13, 19}));
    // The pattern repeats every 10 pixels: 8 to 13 on, 14 to 17 off, 18 on again.
    EXPECT_FALSE(on.count({14, 18}) || on.count({17, 19}));
    EXPECT_TRUE(on.count({18, 18}));
    // Left side from the selection's top (y 20), right and bottom sides likewise.
    EXPECT_TRUE(on.count({8, 20}) && on.count({9, 25}) && !on.count({8, 26}) && on.count({9, 30}));
    EXPECT_TRUE(on.count({40, 20}) && on.count({41, 25}));
    EXPECT_TRUE(on.count({8, 36}) && on.count({9, 37}));
}

// The top line is the bar's own first row, not an extra one. Captions start 20 pixels into OK and
// Cancel but 30 into Copy, whose text has one space fewer at each end.
TEST(OverlayModel, ToolbarLayout) {
    EXPECT_EQ(toolbar_bar(W, H), (Rect{0, 1032, 1920, 48}));
    EXPECT_EQ(toolbar_top_line(W, H), (Rect{0, 1032, 1920, 1}));
    const auto buttons = toolbar_buttons(W, H);
    struct Want {
        OverlayAction action;
        Rect box;
        Rgb fill;
        const char* caption;
        int32_t caption_x;
    } const want[] = {
        {OverlayAction::Confirm, {794, 1040, 100, 32}, {63, 124, 77}, "  确定  ", 814},
        {OverlayAction::Copy, {910, 1040, 100, 32}, {128, 96, 64}, " 复制 ", 940},
        {OverlayAction::Cancel, {1026, 1040, 100, 32}, {64, 64, 128}, "  取消  ", 1046},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].caption);
        EXPECT_EQ(buttons[i].action, want[i].action);
        EXPECT_EQ(buttons[i].box, want[i].box);
        EXPECT_EQ(buttons[i].fill, want[i].fill);
        EXPECT_EQ(buttons[i].caption.text, want[i].caption);
        EXPECT_EQ(buttons[i].caption.x, want[i].caption_x);
        EXPECT_EQ(buttons[i].caption.y, 1048);
        // Every pixel of a button hits its own action.
        for (int32_t x = buttons[i].box.x; x < buttons[i].box.x + buttons[i].box.width; ++x) {
            // Walks the columns of the drawn box, so a box shifted against its hit area fails
            // here.
            const ToolbarHit hit = toolbar_hit(W, H, x, buttons[i].box.y);
            EXPECT_EQ(hit, i == 0 ? ToolbarHit::Ok : i == 1 ? ToolbarHit::Copy : ToolbarHit::Cancel) << x;
        }
    }
}

// Black at alpha 80 leaves 175/255 of a channel, rounded to nearest: 1 gives 0.69 and so 1, where
// truncating would give 0.
TEST(OverlayModel, DimmingIsAlpha80Black) {
    EXPECT_EQ(dim_channel(0), 0);
    EXPECT_EQ(dim_channel(1), 1);
    EXPECT_EQ(dim_channel(100), 69);  // 68.63
    EXPECT_EQ(dim_channel(128), 88);  // 87.84
    EXPECT_EQ(dim_channel(255), 175);
}

}  // namespace
}  // namespace qpx::platform
