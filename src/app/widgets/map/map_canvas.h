#pragma once

#include "widgets/map/server_nodes.h"

// The arc from the user's home point to the selected server: none, still, pulsing while connecting, or the
// accent gradient with a travelling dot once connected.
enum class ArcState { none, selected, connecting, connected };
