// The changelog's version cards (stand-in until the changelog page is built).
#pragma once

namespace qpx::app {

void show_changelog();

}  // namespace qpx::app
