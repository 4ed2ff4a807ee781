#pragma once

#include <webkit2/webkit2.h>

namespace vetrolog::shell {

// Serves the embedded assets under vetrolog://app/ to every view of the context.
void registerAssetScheme(WebKitWebContext* context);

}  // namespace vetrolog::shell
