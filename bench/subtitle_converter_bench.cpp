// Time to convert a 5 MB subtitle file to WebVTT: the text conversion alone, and the
// whole path from a file on disk (read, decode, convert).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"
#include "features/playlist/data/subtitle_converter.h"

namespace pelora {
namespace {

// Decimal megabytes, counted in bytes rather than characters. Both generators below check it
// before adding a cue, so their text ends on a whole cue and may run slightly past it.
constexpr std::size_t kTargetBytes = 5 * 1000 * 1000;

// Formats a cue time in the style each subtitle format wants. 3,725,678 ms gives 01:02:05,678 with
// a comma, two-digit hours and three fraction digits, and 1:02:05.67 with a point, one-digit hours
// and two. The hour width is a minimum, so ten hours still print in full.
std::string clock(long ms, char separator, bool twoDigitHours, int fractionDigits) {
    // Two digits mean hundredths, cut off and not rounded: 678 ms becomes 67.
    const long fraction = fractionDigits == 3 ? ms % 1000 : ms % 1000 / 10;
    return fmt::format("{:0{}}:{:02}:{:02}{}{:0{}}", ms / 3'600'000, twoDigitHours ? 2 : 1,
                       ms / 60'000 % 60, ms / 1000 % 60, separator, fraction, fractionDigits);
}

std::string generatedSrt() {
    std::string text;
    for (long cue = 1; text.size() < kTargetBytes; ++cue) {
        // Cues start 2.5 s apart and last 2 s, so they never overlap: cue 1 runs from 2.5 s to 4.5
        // s.
        const long start = cue * 2500;
        text += fmt::format(
            "{}\r\n{} --> {}\r\nLigne de dialogue numéro {}, assez longue.\r\n"
            "Seconde ligne <i>en italique</i>\r\n\r\n",
            cue, clock(start, ',', true, 3), clock(start + 2000, ',', true, 3), cue);
    }
    return text;
}

std::string generatedAss() {
    std::string text =
        "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\nFormat: Layer, Start, End, "
        "Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";
    for (long cue = 1; text.size() < kTargetBytes; ++cue) {
        const long start = cue * 2500;
        // Doubled braces are how fmt writes literal ones, so the text holds {\i1}, {\i0} and
        // {\pos(10,20)} override tags, plus a \N line break.
        text += fmt::format(
            "Dialogue: 0,{},{},Default,,0,0,0,,{{\\i1}}Ligne numéro {}{{\\i0}}, assez "
            "longue\\Nseconde ligne {{\\pos(10,20)}}ici\r\n",
            clock(start, '.', false, 2), clock(start + 2000, '.', false, 2), cue);
    }
    return text;
}

void BM_SrtTextToWebVtt(benchmark::State& state) {
    // Built before the loop, so generating the text is not timed.
    const std::string srt = generatedSrt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SubtitleConverter::srtToWebVtt(srt));
    }
    // Total input bytes over all iterations, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * srt.size()));
}
BENCHMARK(BM_SrtTextToWebVtt)->Unit(benchmark::kMillisecond);

void BM_AssTextToWebVtt(benchmark::State& state) {
    const std::string ass = generatedAss();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SubtitleConverter::assToWebVtt(ass));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ass.size()));
}
BENCHMARK(BM_AssTextToWebVtt)->Unit(benchmark::kMillisecond);

// Reads, decodes and converts a file written once before the timing starts.
void convertFile(benchmark::State& state, const std::string& extension, const std::string& text) {
    const std::string dir = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
    const std::string path = dir + "/subtitles" + extension;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first read.
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runUntilComplete(SubtitleConverter::fileToWebVtt(path)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    // The file goes first because rmdir only removes an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

void BM_SrtFileToWebVtt(benchmark::State& state) {
    convertFile(state, ".srt", generatedSrt());
}
BENCHMARK(BM_SrtFileToWebVtt)->Unit(benchmark::kMillisecond);

void BM_AssFileToWebVtt(benchmark::State& state) {
    convertFile(state, ".ass", generatedAss());
}
BENCHMARK(BM_AssFileToWebVtt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelora

BENCHMARK_MAIN();
