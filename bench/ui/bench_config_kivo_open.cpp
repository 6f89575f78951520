// config_kivo on a large script: a compiled script of 10000 variables with 40000 commands
// (IF/ELSE blocks and assignments) is opened in the editor's window until the tree is painted,
// and "Expandir" opens every node and paints again. Runs under the offscreen platform; reports
// the time of each and the process's peak resident memory (VmHWM) as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "authoring/compiler.h"
#include "authoring/document_file.h"
#include "ui/config_kivo/editor_window.h"

namespace {

using namespace kivo;

// Script numbers are written with four digits, so 10000 fills the whole range 0000 to 9999.
constexpr int kVariables = 10000;

// The process id keeps benchmark processes running at the same time out of each other's files;
// main() removes the directory at the end.
std::filesystem::path scratch() {
    static const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                           ("kivo_bench_editor_" + std::to_string(::getpid()));
    return p;
}

// 10000 variables, each with 4 commands: IF, an assignment inside it, ELSE, an assignment inside.
const std::string& scriptPath() {
    // The static initialiser generates, compiles and saves the script on the first call only, so
    // both benchmarks open the same file.
    static const std::string path = [] {
        std::string text;
        char number[8];
        for (int n = 0; n < kVariables; ++n) {
            std::snprintf(number, sizeof number, "%04d", n);
            // For n = 7 this writes variable 0007 with IF V0007 > 10, L0 = V0007 * 2 and, under
            // ELSE, C1 = V0007 <= 5.
            text += std::string("Var ") + number + ", name N" + number +
                    ", Link FSUIPC_IN, Offset $0BE0, Length 4     // generated input\n{\n";
            text += std::string("IF V") + number + " > 10\n{\nL0 = V" + number + " * 2\n}\n";
            text += std::string("ELSE\n{\nC1 = V") + number + " <= 5\n}\n}\n";
        }
        std::filesystem::create_directories(scratch());
        authoring::Document doc;
        authoring::LanguageTexts texts;
        const auto r = authoring::compileSource(text, "generated.txt", doc, texts);
        if (r.failed) std::fprintf(stderr, "bench: the generated script does not compile\n");
        const std::string p = (scratch() / "large.ssi").string();
        authoring::saveDocument(doc, p);
        return p;
    }();
    return path;
}

// The kernel gives VmHWM in KiB, and it is a high-water mark: a benchmark's figure includes
// whatever ran before it in this process. Without the entry the result is 0.
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kib;
            break;
        }
    }
    return kib / 1024.0;
}

std::unique_ptr<config_kivo::EditorWindow> newWindow() {
    auto w = std::make_unique<config_kivo::EditorWindow>(files::FileLocations(scratch()), "bench");
    w->show();
    // Handles the events that show() queued, so that they do not fall into the first timed
    // iteration.
    QApplication::processEvents();
    return w;
}

void BM_OpenUntilTreeShown(benchmark::State& state) {
    // Building the path here generates the script before the timed loop starts.
    const QStringList arguments{QString::fromStdString(scriptPath())};
    auto w = newWindow();
    for (auto _ : state) {
        w->openStartupArgument(arguments);
        // repaint() paints at once, where update() would only queue a paint for an event loop that
        // does not run here.
        w->tree()->viewport()->repaint();
        benchmark::DoNotOptimize(w->model()->rowCount());
    }
    state.counters["nodes"] = static_cast<double>(w->document().nodeCount());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_OpenUntilTreeShown)->Unit(benchmark::kMillisecond);

void BM_ExpandAll(benchmark::State& state) {
    auto w = newWindow();
    w->openStartupArgument({QString::fromStdString(scriptPath())});
    QAction* expand = w->action(authoring::Caption::ViewExpand);
    for (auto _ : state) {
        expand->trigger();
        w->tree()->viewport()->repaint();
        // Every iteration must start from a closed tree, so collapsing and painting that state are
        // kept out of the measured time.
        state.PauseTiming();
        w->tree()->collapseAll();
        w->tree()->viewport()->repaint();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_ExpandAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform while QApplication is constructed, so the variable has to be set
    // before that; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, and the exit code stays 0.
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}
