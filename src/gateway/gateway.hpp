// Everything the program does over HTTP towards the gateway and its console.
#pragma once

#include "gateway/account.hpp"
#include "gateway/baseurl.hpp"
#include "gateway/client.hpp"
#include "gateway/device.hpp"
#include "gateway/redact.hpp"
