// The contract is constants only; this unit keeps the folder's library non-empty on its own.
#include "launcher/client_contract.h"
