// Opens a web address in the user's browser.
#pragma once

#include <QString>

class TOpenURL {
public:
    // Hands AURL to the desktop's handler for web addresses. Only http and https addresses are
    // opened: a link text is never a way to start a program or open a local file. Answers
    // whether the address was handed on (the browser's own failures leave no trace).
    static bool Open(const QString& AURL);
    static bool IsWebAddress(const QString& AURL);
};
