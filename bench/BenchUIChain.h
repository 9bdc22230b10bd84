// What the window benchmarks share: the generated chain they run over (sized by the smoke and
// large switches, in a folder of each benchmark's own), the program's core over it, and the
// offscreen application with the program's style sheet.
#pragma once

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/LoopbackPorts.h"
#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "BenchLarge.h"
#include "BenchSmoke.h"
#include "Net/Net.Data.h"
#include "UI/Styles.h"

inline TChainGenOptions UIBenchChainOptions(const std::string& AName, uint64_t ASeed) {
    namespace fs = std::filesystem;
    TChainGenOptions o;
    if (Smoke()) {
        o.Accounts = 100;
        o.Blocks = 2000;
        o.Tokens = 2;
        o.TokenBlocks = 300;
        o.TokenAccounts = 20;
    } else if (Large()) {
        o.Accounts = 100000;
        o.Blocks = 1000000;
        o.Tokens = 10;
        o.TokenBlocks = 100000;
        o.TokenAccounts = 1000;
    } else {
        o.Accounts = 10000;
        o.Blocks = 100000;
        o.Tokens = 10;
        o.TokenBlocks = 10000;
        o.TokenAccounts = 1000;
    }
    o.Seed = ASeed;
    // A folder of its own: other benchmarks run at the same time by CTest write theirs.
    o.OutDir = (fs::path(ZORVIK_BINARY_DIR) / "bench-data" /
                (AName + "-" + std::to_string(o.Accounts) + "-" + std::to_string(o.Blocks) + "-" +
                 std::to_string(o.Tokens) + "-" + std::to_string(o.TokenBlocks)))
                   .string();
    return o;
}

// Writes the generated chain unless an earlier run finished writing it.
inline void WriteUIBenchChainOnce(TChainGen& AGen, const TChainGenOptions& AOptions) {
    const std::filesystem::path done = std::filesystem::path(AOptions.OutDir) / "complete";
    if (std::filesystem::exists(done)) return;
    AGen.WriteFiles();
    std::ofstream(done) << "ok\n";
}

// The program's core over the chain files in AFolder, run as the program runs it (it is AppCore
// while this object lives): the windows' queries go through the core's own code. Its settings
// name free loopback ports and a node where nothing answers, so it downloads nothing and the
// files stay as generated.
class TUIBenchCore {
public:
    explicit TUIBenchCore(const std::string& AFolder) {
        const std::vector<int> ports = FreeLoopbackPorts(3);
        const std::string nobody = "127.0.0.1:" + std::to_string(ports[2]);
        std::ofstream(AFolder + "/settings.ini")
            << "[connections]\nlisten_to=127.0.0.1:" << ports[0] << "\nnodes=[" << nobody
            << "]\ncentral_node=" << nobody << "\n[http]\nport=" << ports[1]
            << "\n[sync]\ntokens=[]\n";
        Core = std::make_shared<TAppCore>(nullptr, AFolder);
        AppCore = Core;
        Core->Run();
    }
    ~TUIBenchCore() {
        Core->Stop();
        AppCore.reset();
        Core.reset();
        NodesManager.Clear();
    }
    TUIBenchCore(const TUIBenchCore&) = delete;
    TUIBenchCore& operator=(const TUIBenchCore&) = delete;

    std::shared_ptr<TAppCore> Core;
};

// The application object on Qt's offscreen platform, with the style form and sheet.
inline std::unique_ptr<QApplication> MakeUIBenchApp(const char* AName) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static std::string name;
    name = AName;
    static char* argv[] = {name.data(), nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    if (!StylesForm) StylesForm = new TStylesForm(app.get());
    app->setStyleSheet(TStylesForm::StyleSheet());
    return app;
}
