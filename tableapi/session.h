// The session object of the table interface as the typed values read and
// write it: its kind word and the two default format codes. kvdbGetSession
// finds the session that any handle of the interface belongs to.
#pragma once

#include "tableapi/handles.h"
