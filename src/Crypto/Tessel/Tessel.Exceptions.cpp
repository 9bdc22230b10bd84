/*
 * Both root constructors hand the message text to std::runtime_error unchanged, and what() returns
 * it.
 */
#include "Crypto/Tessel/Tessel.Exceptions.h"

ETesselException::ETesselException(const std::string& AMessage) : std::runtime_error(AMessage) {}

EMirelException::EMirelException(const std::string& AMessage) : std::runtime_error(AMessage) {}
