// A stand-in for a program QPX starts: writes the lines of its own /proc/self/status that give its
// signal state ("SigIgn:", "SigBlk:") to the file named by $QPX_SIGNAL_REPORT (whole, by a rename), or
// to standard output without it. Not a shell script: a shell changes its own signal mask as it starts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main() {
    std::ifstream status("/proc/self/status");
    std::string line, report;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) report += line + "\n";
    }
    const char* target = std::getenv("QPX_SIGNAL_REPORT");
    if (!target) return std::fputs(report.c_str(), stdout) < 0;
    const std::string partial = std::string(target) + ".tmp";
    std::ofstream(partial) << report;
    return std::rename(partial.c_str(), target) != 0;
}
