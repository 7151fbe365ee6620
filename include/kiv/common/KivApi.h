// Export macro shared by every library and module of the project. Everything is built with
// -fvisibility=hidden; what a host may call carries KIV_API.
#pragma once

#define KIV_API __attribute__((visibility("default")))
