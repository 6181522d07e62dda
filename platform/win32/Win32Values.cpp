// The engine's copies of Windows constants must equal the SDK's.
#include "platform/PathText.h"
#include "platform/Win32Values.h"

#include <windows.h>
#include <winsvc.h>

namespace kdc {

static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorCallNotImplemented == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS);
static_assert(kErrorServiceDoesNotExist == ERROR_SERVICE_DOES_NOT_EXIST);
static_assert(kErrorServiceAlreadyRunning == ERROR_SERVICE_ALREADY_RUNNING);
static_assert(kErrorNotAllAssigned == ERROR_NOT_ALL_ASSIGNED);
static_assert(kErrorDirNotEmpty == ERROR_DIR_NOT_EMPTY);
static_assert(kErrorDiskFull == ERROR_DISK_FULL && kErrorProcNotFound == ERROR_PROC_NOT_FOUND);
static_assert(kErrorServiceDisabled == ERROR_SERVICE_DISABLED && kErrorBadEnvironment == ERROR_BAD_ENVIRONMENT);
static_assert(kErrorInternalError == ERROR_INTERNAL_ERROR && kErrorTimeout == ERROR_TIMEOUT);
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeReadOnly == FILE_ATTRIBUTE_READONLY);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kKeyRead == KEY_READ);
static_assert(kKeyWrite == KEY_WRITE);
static_assert(kScManagerAllAccess == SC_MANAGER_ALL_ACCESS);
static_assert(kServiceStop == SERVICE_STOP && kServiceStart == SERVICE_START);
static_assert(kServiceQueryStatus == SERVICE_QUERY_STATUS);
static_assert(kServiceEnumerateDependents == SERVICE_ENUMERATE_DEPENDENTS);
static_assert(kServiceStopped == SERVICE_STOPPED && kServiceRunning == SERVICE_RUNNING);
static_assert(kServiceStartPending == SERVICE_START_PENDING && kServiceStopPending == SERVICE_STOP_PENDING);
static_assert(kMaxPathChars == MAX_PATH);

}  // namespace kdc
