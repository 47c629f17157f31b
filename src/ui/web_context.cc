#include "ui/web_context.h"

#include <glib.h>

#include <cstring>

namespace kestoval {

namespace {

constexpr char kBuyboxScheme[] = "buybox";
constexpr char kDataFolderName[] = "kestoval-patcher";

// "buybox:" addresses are signals to the host, which watches the navigation itself; the
// request only has to finish so that the navigation completes instead of failing.
void FinishBuyboxRequest(WebKitURISchemeRequest* request, gpointer /*data*/) {
  static const char kEmptyPage[] = "<!DOCTYPE html><html><body></body></html>";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kEmptyPage, std::strlen(kEmptyPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(kEmptyPage), "text/html");
  g_object_unref(stream);
}

WebKitWebContext* NewContext() {
  // Our own data folders rather than ones named after whichever binary runs the views, so
  // the launcher and its tests keep one place that "CLEARCACHE" can purge.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), kDataFolderName, nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), kDataFolderName, nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);

  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Pages come from the network; their web processes must not reach the user's files.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kBuyboxScheme, FinishBuyboxRequest, nullptr,
                                         nullptr);
  return context;
}

}  // namespace

WebKitWebContext* KestovalWebContext() {
  static WebKitWebContext* const context = NewContext();
  return context;
}

}  // namespace kestoval
