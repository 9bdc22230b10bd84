#include "Net/Net.Client.h"

#include <stdexcept>

TNodeClient::TNodeClient() = default;

TNodeClient::TNodeClient(const TSyncTimings& ATimings) : FTimings(ATimings) {}

TNodeClient::~TNodeClient() { Stop(); }

void TNodeClient::Start() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStatus != TServerStatus::ssStoped) return;
    FStatus = TServerStatus::ssStarted;
}

void TNodeClient::Stop() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStatus != TServerStatus::ssStarted) return;
    FStatus = TServerStatus::ssStoped;
}

std::string TNodeClient::DoRequest(const std::string&, const std::string&) {
    throw std::logic_error("not implemented yet");
}

std::string TNodeClient::DoRequestToValidator(const std::string&) {
    throw std::logic_error("not implemented yet");
}

TNodeClient::TServerStatus TNodeClient::Status() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatus;
}

void TNodeClient::SetTimings(const TSyncTimings& ATimings) { FTimings = ATimings; }

void TNodeClient::SetNodeSource(TNodeSource ASource) { FNodeSource = std::move(ASource); }

void TNodeClient::SetOnThreadStarted(
    std::function<void(const std::string&, const std::string&)> AHook) {
    FOnThreadStarted = std::move(AHook);
}
