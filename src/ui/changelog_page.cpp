// The changelog's version cards (stand-in until the changelog page is built).
#include "ui/changelog_page.h"

namespace qpx::app {

void show_changelog() {}

}  // namespace qpx::app
