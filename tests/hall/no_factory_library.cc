// A hall library that lacks the factory: it loads, but no channel object can be made.

#include "hall/hall_client.h"

extern "C" __attribute__((visibility("default"))) void ReleaseClientProcMsgObject(IHallClient*) {}
