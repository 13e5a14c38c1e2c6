#include "state/app_state.h"

AppState::~AppState() = default;
