#include "LibraryMessages.h"

#include <QLoggingCategory>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace audio::detail {

namespace {

// Off unless asked for (QT_LOGGING_RULES="thwacko.audio.debug=true"): the application reports a
// device that cannot be opened itself, once.
Q_LOGGING_CATEGORY(lcAudioLibrary, "thwacko.audio", QtInfoMsg)

// libasound's snd_lib_error_handler_t, declared here so that building needs no ALSA headers.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler handler);

void fromAlsa(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    if (!lcAudioLibrary().isDebugEnabled()) {
        return;
    }
    char text[512];
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    QString message = QStringLiteral("ALSA: %1:%2:(%3) %4")
                          .arg(QString::fromUtf8(file != nullptr ? file : "?"))
                          .arg(line)
                          .arg(QString::fromUtf8(function != nullptr ? function : "?"), QString::fromLocal8Bit(text));
    // As libasound's own handler adds it; strerrordesc_np() is the thread-safe strerror().
    if (const char* reason = err != 0 ? ::strerrordesc_np(err < 0 ? -err : err) : nullptr) {
        message += QStringLiteral(": ") + QString::fromUtf8(reason);
    }
    qCDebug(lcAudioLibrary).noquote() << message;
}

} // namespace

void routeLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the rest of the process: the handler lives in this library's state.
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (alsa == nullptr) {
            return;
        }
        if (auto set = reinterpret_cast<SetAlsaErrorHandler>(::dlsym(alsa, "snd_lib_error_set_handler"))) {
            set(fromAlsa);
        }
    });
}

} // namespace audio::detail
