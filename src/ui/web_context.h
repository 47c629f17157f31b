#ifndef KESTOVAL_UI_WEB_CONTEXT_H_
#define KESTOVAL_UI_WEB_CONTEXT_H_

#include <webkit2/webkit2.h>

namespace kestoval {

// The program's one WebKit web context, shared by the movie, the login page and the web
// page dialog: web processes sandboxed, the "buybox" scheme registered so that a
// navigation to "buybox://close" completes. Created on first use on the UI thread.
WebKitWebContext* KestovalWebContext();

}  // namespace kestoval

#endif  // KESTOVAL_UI_WEB_CONTEXT_H_
