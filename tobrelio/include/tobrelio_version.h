/* Version numbers of tobrelio.dll, shared by tobrelio.h and the version resource. */
#ifndef TOBRELIO_VERSION_H
#define TOBRELIO_VERSION_H

#define TOBRELIO_VERSION_MAJOR 5
#define TOBRELIO_VERSION_MINOR 0
#define TOBRELIO_VERSION_PATCH 0
#define TOBRELIO_VERSION_BUILD 0
#define TOBRELIO_VERSION_STRING "5.0.0.0"

#endif
