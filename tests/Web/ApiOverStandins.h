// A running core whose network is the local stand-in (the stand-in node serving a generated
// chain, zorvik-central as central node and validator), asked over its real HTTP API. The API
// tests' fixtures derive from it; their tests are skipped when the stand-ins are not built.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tools/chaingen/ChainGen.h"
#include "App/App.Core.h"
#include "App/App.Intf.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/Sync.Base.h"
#include "support/DecimalText.h"
#include "support/LoopbackPorts.h"
#include "support/QueueDispatcher.h"
#include "support/TempDir.h"

#ifndef ZORVIK_CENTRAL
#define ZORVIK_CENTRAL ZORVIK_BINARY_DIR "/tools/central/zorvik-central"
#endif
#ifndef ZORVIK_STANDIN_NODE
#define ZORVIK_STANDIN_NODE ZORVIK_BINARY_DIR "/tools/standin/zorvik-standin"
#endif
#include "support/CentralStandin.h"

class TApiOverStandins : public ::testing::Test {
protected:
    // Generates the chain of AOptions into Data, starts the stand-in node and the central
    // stand-in (with ACentralOptions), writes the program's settings into Base and runs its core
    // with short sync limits; ATestCentralTimings: the central node's limits are the tests' own
    // rather than the program's.
    void StartProgram(TChainGenOptions AOptions, const std::vector<std::string>& ACentralOptions,
                      bool ATestCentralTimings) {
        if (!std::filesystem::exists(ZORVIK_CENTRAL) ||
            !std::filesystem::exists(ZORVIK_STANDIN_NODE)) {
            GTEST_SKIP() << "the stand-in network (zorvik-standin, zorvik-central) is not built";
        }
        NodesManager.Clear();
        Data = Dir.Path() + "/net";
        AOptions.OutDir = Data;
        Gen = std::make_unique<TChainGen>(AOptions);
        Gen->WriteFiles();
        Node = std::make_unique<TControlledProcess>(std::vector<std::string>{
            ZORVIK_STANDIN_NODE, "--data", Data, "--port", "0", "--control"});
        const std::string listening = Node->ReadLine();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
        Central = std::make_unique<TCentralStandin>(Data, listening.substr(10), ACentralOptions);
        ASSERT_TRUE(Central->Running());
        Base = Dir.Path() + "/program";
        std::filesystem::create_directories(Base);
        WriteFileText(Base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(Ports[0]) +
                          "\nnodes=[" + Central->Node() + "]\ncentral_node=" + Central->Central() +
                          "\n[http]\nport=" + std::to_string(Ports[1]) + "\n[sync]\ntokens=[]\n");
        Core = std::make_shared<TAppCore>(std::make_shared<TQueueDispatcher>(), Base);
        AppCore = Core;
        Core->NodeClient().SetTimings(TSyncTimings().Scaled(0.1));
        if (ATestCentralTimings) Core->NodeClient().SetCentralNodeTimings(TestCentralTimings());
        Core->Run();
    }
    // Stops the core (which ends the requests waiting for the central node), frees it and the
    // stand-ins, and sets back the globals they changed.
    void StopProgram() {
        if (Core) Core->Stop();
        AppCore.reset();
        Core.reset();
        Central.reset();
        Node.reset();
        NodesManager.Clear();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    TTempDir Dir;
    TLoopbackPorts Ports{2};
    std::unique_ptr<TChainGen> Gen;
    std::string Data, Base;
    std::unique_ptr<TControlledProcess> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::shared_ptr<TAppCore> Core;
};
