// The real core and the UI object over the local stand-in network, for the window tests that run
// the whole program: a generated chain folder, zorvik-standin serving it, zorvik-central as
// central node and validator, and the program's folder with a settings.ini of free loopback
// ports. The tests make the windows themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/App.Core.h"
#include "Net/Net.Client.h"
#include "Net/Net.Data.h"
#include "Sync/SyncTestSupport.h"
#include "UI/Desktop.h"
#include "UITestSupport.h"
#include "support/CentralStandin.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"

class TProgramOverStandins : public ::testing::Test {
protected:
    // Writes the chain of ASpec, starts both stand-ins (AStandinArgs slow the node down,
    // ACentralArgs give the central node faults) and runs the core; ATune sets the core's time
    // limits before it runs. AAlterChain changes the chain folder (given) before the node serves
    // it.
    void LaunchProgram(const synctest::TChainSpec& ASpec,
                       const std::vector<std::string>& AStandinArgs = {},
                       const std::vector<std::string>& ACentralArgs = {},
                       const std::function<void(TAppCore&)>& ATune = nullptr,
                       const std::function<void(const std::string&)>& AAlterChain = nullptr) {
        TestApp();
        NodesManager.Clear();
        Data = Dir / "net";
        synctest::WriteChainFolder(Data, ASpec);
        if (AAlterChain) AAlterChain(Data);
        Node = std::make_unique<synctest::TStandin>(Data, AStandinArgs);
        ASSERT_TRUE(Node->Running());
        Central = std::make_unique<TCentralStandin>(Data, Node->Address(), ACentralArgs);
        ASSERT_TRUE(Central->Running());
        Base = Dir / "program";
        std::filesystem::create_directories(Base);
        const std::vector<int> ports = FreeLoopbackPorts(2);
        WriteFileText(Base + "/settings.ini",
                      "[connections]\nlisten_to=127.0.0.1:" + std::to_string(ports[0]) +
                          "\nnodes=[" + Central->Node() + "]\ncentral_node=" + Central->Central() +
                          "\n[http]\nport=" + std::to_string(ports[1]) + "\n[sync]\ntokens=[]\n");
        Ui = std::make_shared<TUICore>();
        UI = Ui;
        Core = std::make_shared<TAppCore>(Ui->Dispatcher(), Base);
        AppCore = Core;
        if (ATune) ATune(*Core);
        Core->Run();
    }

    // Stops the way the entry does after the window closed: closes the UI object and stops the
    // core, then queued work runs or is dropped. Answers how long the core's stop took. Safe to
    // call twice.
    std::chrono::milliseconds StopProgram() {
        if (Ui) Ui->Close();
        const auto start = std::chrono::steady_clock::now();
        if (Core) Core->Stop();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (Ui) DrainPosted();
        return took;
    }

    // Frees the program and the stand-ins, and sets back the globals they changed.
    void FreeProgram() {
        AppCore.reset();
        UI.reset();
        Ui.reset();
        Core.reset();
        Central.reset();
        Node.reset();
        NodesManager.Clear();
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    }

    TTempDir Dir;
    std::string Data, Base;
    std::unique_ptr<synctest::TStandin> Node;
    std::unique_ptr<TCentralStandin> Central;
    std::shared_ptr<TUICore> Ui;
    std::shared_ptr<TAppCore> Core;
};
