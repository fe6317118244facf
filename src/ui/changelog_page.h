// The Changelog tab's content: the version cards, each in a thin frame, newest first.
#pragma once

namespace qpx::app {

// Draws every card of changelog_cards() into the current window (the central panel's scroll area).
// Chinese only: the language flag does not reach it.
void show_changelog();

}  // namespace qpx::app
