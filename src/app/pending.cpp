// Commands whose handlers have not landed yet answer with a clear line.
#include "app/commands.hpp"

namespace tavrin::app {}  // namespace tavrin::app
