// The program's end after the user closes the window: what the close stops, what it waits for, and
// the note drawn over the page meanwhile.
//
//   running at the close           at the close                          the program ends
//   Save HD, a capture's write     goes on                               once its file is written (a
//                                                                        failure is written to the log)
//   a batch                        cancelled                             once its current file is done,
//                                                                        if its encode has begun; else
//                                                                        once its decode has stopped
//   a capture (hotkey, tab bar)    its overlay closes as a cancel        once its worker has ended; a
//                                                                        region it hands over is dropped
//   the self-test                  goes on                               once it has reported
//   the viewer's enhancement       cancelled                             at once (joined as the viewer goes)
//   the viewer's decodes           stopped; none started or taken        at once
//   a copied region's stream and   given up; their pastes refused        at once (an encode still
//   PNG, still being made                                                running is not waited for)
//   a file dialog                  closed unanswered; nothing follows    at once (its program is ended
//                                                                        beside the window)
//
// From the close on the window runner passes no input to the frames; the state starts nothing by
// itself either: no capture from the hotkey, no file dialog, no decode or enhancement. Nor does
// running work ask for frames: the window draws at its idle rate, one frame per step of the note's
// spinner and one for each end or result that a frame takes (closing_frame_due).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qpx::app {

struct AppState;

// The user closed the window: sets `closing` and stops what need not finish (table above). A second
// call changes nothing.
void begin_close(AppState& state);

// After begin_close: true once nothing the program must finish still runs (table above).
bool may_end(const AppState& state);

// What the window says while it waits, one line per file still being written: "正在保存 {}，保存完成后
// 关闭" / "Saving {}; QPX closes when it is written" with the file's name (Save HD's file, a capture's
// file, the batch's current output once its encode has begun; a file still being decoded is not
// written). Empty before the close.
std::vector<std::string> closing_notes(const AppState& state);

// While closing, whether a frame is due: the note's spinner has reached another step by the services'
// clock (none without a note or a clock), or what the close waits for has sent what a frame takes (a
// batch's file or end, a save's end, the self-test's results). Asked after each frame and by the idle
// poll; false before the close.
bool closing_frame_due(const AppState& state);

// While closing: the page dimmed, and closing_notes in a box centred over it, in front of every window,
// with the spinner at its step (kept in closing_spinner_step).
void draw_closing_note(AppState& state);

}  // namespace qpx::app
