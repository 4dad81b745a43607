// From exec to the first frame of the window, pelora against a minimal gtkmm window
// started the same way, alternating, in the same run; then idle behaviour: CPU time,
// wake-ups (voluntary context switches) and resident memory of each over a quiet period.
// Run through bench/window_compare.sh, which gives it a display, a session bus and a
// network namespace of its own.
//
//   window_startup_bench PELORA MINIMAL [RUNS] [IDLE_SECONDS]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A running program and the read end of the pipe that carries its stderr. stop() must be called
// once for each, as it both reaps the process and closes the stream.
struct Child {
    pid_t pid = -1;
    FILE* err = nullptr;
};

// Forks and runs the program without arguments, its stderr sent into a pipe. A failed exec is not
// reported here: the child exits with 127, the pipe closes, and timeToFirstFrame() then returns
// -1.
Child start(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // _exit rather than exit, so the forked copy does not flush stdio buffers or run exit
        // handlers inherited from the benchmark.
        _exit(127);
    }
    // The parent has to drop its own write end, or the reads would never see end of file once the
    // child is gone.
    close(fds[1]);
    return {pid, fdopen(fds[0], "r")};
}

// Milliseconds until the program reports its first frame.
double timeToFirstFrame(Child& child, Clock::time_point started, const std::string& marker) {
    char line[4096];
    while (std::fgets(line, sizeof line, child.err) != nullptr) {
        if (std::string(line).find(marker) != std::string::npos) {
            return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
    }
    // End of file came before the marker: the program closed its stderr or exited without
    // reporting a frame.
    return -1;
}

void stop(Child& child) {
    kill(child.pid, SIGTERM);
    // Keep reading so that a program writing on its way out never blocks.
    char line[4096];
    while (std::fgets(line, sizeof line, child.err) != nullptr) {
    }
    // Reached only after end of file on the pipe; it collects the exit status so that no zombie is
    // left between runs.
    waitpid(child.pid, nullptr, 0);
    std::fclose(child.err);
}

// For an even count this takes the upper of the two middle values, not their mean: 1, 2, 3, 4
// gives 3. An empty list gives -1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// CPU time and wake-ups are totals since the process began, so only the difference of two samples
// describes a period. Resident memory is the value at that moment.
struct ProcessSample {
    double cpuSeconds = 0;
    long wakeUps = 0;
    long rssKiB = 0;
};

ProcessSample sample(pid_t pid) {
    ProcessSample result;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself contain spaces or
    // parentheses. Cutting after the last one leaves text that starts at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // The index follows the field numbering of proc(5), where 14 is user time and 15 is system
    // time, both in clock ticks.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    result.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matching only at position 0 keeps out the nonvoluntary_ctxt_switches line, which
        // contains the same words.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            result.wakeUps = std::stol(line.substr(line.find(':') + 1));
        } else if (line.rfind("VmRSS:", 0) == 0) {
            result.rssKiB = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PELORA MINIMAL [RUNS] [IDLE_SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string pelora = argv[1];
    const std::string minimal = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 30;
    // Set before the first fork so that every child inherits it.
    setenv("PELORA_LOG", "PeloraApplication", 1);

    std::vector<double> peloraTimes;
    std::vector<double> minimalTimes;
    for (int i = 0; i < runs; ++i) {
        for (const bool isPelora : {true, false}) {
            // Taken before the fork, so the figure covers process creation and exec as well as the
            // program's own start-up.
            const auto started = Clock::now();
            Child child = start(isPelora ? pelora : minimal);
            const double ms =
                timeToFirstFrame(child, started, isPelora ? "Première image" : "first frame");
            // Ends the program before the next one starts, so the two never compete for the
            // machine; the time is already taken.
            stop(child);
            (isPelora ? peloraTimes : minimalTimes).push_back(ms);
        }
    }
    const double p = median(peloraTimes);
    const double m = median(minimalTimes);
    std::printf(
        "exec to first frame, median of %d: pelora %.1f ms, minimal gtkmm %.1f ms, "
        "ratio %.2f (target <= 1.5)\n",
        runs, p, m, m > 0 ? p / m : 0.0);
    std::printf("slowest: pelora %.1f ms, minimal gtkmm %.1f ms\n",
                *std::max_element(peloraTimes.begin(), peloraTimes.end()),
                *std::max_element(minimalTimes.begin(), minimalTimes.end()));

    for (const bool isPelora : {true, false}) {
        Child child = start(isPelora ? pelora : minimal);
        // Called only to wait for the first frame; the time is not used.
        timeToFirstFrame(child, Clock::now(), isPelora ? "Première image" : "first frame");
        // Start-up work (server, playlist restore, first discovery scan) settles first.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const ProcessSample before = sample(child.pid);
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const ProcessSample after = sample(child.pid);
        // Share of one core: 0.15 s of CPU time over 30 s gives 0.5 %. A process busy on several
        // cores could exceed 100 %.
        const double cpu = (after.cpuSeconds - before.cpuSeconds) / idleSeconds * 100.0;
        std::printf(
            "idle %d s, %s: CPU %.2f %% of one core (target < 1 %%), %ld wake-ups "
            "(%.2f/s), resident %ld KiB\n",
            idleSeconds, isPelora ? "pelora" : "minimal gtkmm", cpu, after.wakeUps - before.wakeUps,
            static_cast<double>(after.wakeUps - before.wakeUps) / idleSeconds, after.rssKiB);
        stop(child);
    }
    return 0;
}
