#pragma once

#include "FtpSession.h"

// Changes a programme's account as a driver does: the whole account, set anew.
template <class Engine, class Change>
void ChangeAccount(Engine& engine, int programme, Change change) {
    TFtpSession account = engine.account(programme);
    change(account);
    engine.setAccount(programme, account);
}
