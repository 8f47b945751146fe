#pragma once
// The default instance of the plain exports: one driver object per process,
// made by the first call that needs it and released by WTUReleaseA or at
// unload. Making and releasing it are serialised by one lock, so two threads
// that need it at once get the same instance.
class WTVWintab;

// The default instance, made (with its pad search) when there is none; null
// when it cannot be allocated.
WTVWintab* defaultInstance();
// The instance of a session handle: the handle itself, or the default
// instance for null.
WTVWintab* instanceOf(void* session);
// Releases and destroys the default instance, if any.
void releaseDefaultInstance();
// Called by a driver object's destructor: the default pointer forgets it.
void forgetDefaultInstance(const WTVWintab* instance);
// The default instance, when it describes the same pad as the instance,
// reads its serial number again when next asked.
void markSerialUnknownIfSamePad(const WTVWintab& instance);
