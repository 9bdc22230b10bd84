#include "App/App.Intf.h"

std::shared_ptr<IAppCore> AppCore;
std::shared_ptr<IUI> UI;
