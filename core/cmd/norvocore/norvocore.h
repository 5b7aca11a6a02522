/* The core engine's three doors, callable from C.
 *
 * Each call carries exactly one serialized protobuf envelope of the package
 * norvo.core.v1: an AppToCore from the app (norvocore_send), a CoreToApp to
 * the app (the callback). Nothing else crosses and nothing frames the bytes.
 * At most one core runs in a process.
 *
 * Order: norvocore_start; norvocore_send with the start message first; any
 * number of norvocore_send; norvocore_stop. None of the functions reports an
 * error to its caller, and none calls the callback itself. All of them may
 * be called from any thread, also at the same time.
 *
 * Bytes: norvocore_send copies its bytes before it returns, so the caller may
 * reuse its buffer at once. The callback gets the core's own bytes, valid only
 * until it returns; it copies what it keeps. Its data pointer is null only
 * when the length is 0.
 *
 * The callback runs on the core's own threads, never two at a time: the core
 * holds its output lock across each call, so every other thread of the core
 * with a message for the app waits meanwhile. The callback therefore copies
 * and returns, and it must not call back into the core:
 *   - norvocore_send from inside the callback could wait for a dispatcher
 *     that is itself waiting for the callback. It is refused: the message is
 *     dropped, and the app receives a Log at error level saying so once the
 *     callback has returned.
 *   - norvocore_stop from inside the callback would wait for the callback to
 *     return. It is refused and does nothing; an error line is logged.
 */
#ifndef NORVO_CORE_CMD_NORVOCORE_NORVOCORE_H
#define NORVO_CORE_CMD_NORVOCORE_NORVOCORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The app's callback: context as given to norvocore_start, then one encoded
 * CoreToApp. */
typedef void (*norvocore_callback)(void* context, const unsigned char* data, unsigned long length);

/* Makes and starts the core with this callback, unless a core runs already
 * (then the call is ignored and the callback never called). A null callback
 * starts nothing. Sends and receives nothing itself. */
void norvocore_start(norvocore_callback callback, void* context);

/* Hands one serialized AppToCore to the running core. Ignored when no core
 * runs or the length is 0. Blocks while the core's input queue is full (1024
 * messages) until the core takes one or stops; a message handed over while
 * the core stops may be dropped. Bytes that are not an AppToCore are reported
 * to the app with a Log, never to the caller. */
void norvocore_send(const unsigned char* data, unsigned long length);

/* Stops the running core and empties the slot, so that a later
 * norvocore_start makes a fresh core. When it returns, no callback runs and
 * none will follow. Shells stay with their keepers. Does nothing without a
 * running core. */
void norvocore_stop(void);

/* The only place where the core calls into the app: callback(context, data,
 * length), returning when the callback returns. */
void norvocore_call(norvocore_callback callback, void* context, const unsigned char* data, unsigned long length);

#ifdef __cplusplus
}
#endif

#endif
