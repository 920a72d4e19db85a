// Win32 backend of the message bus: what it stands for on Linux is here
// itself. Each endpoint is a message-only window of the program's own
// class on a thread of its own; registered messages are the system's
// (RegisterWindowMessageW), copy-data transfers are WM_COPYDATA, posts are
// PostMessageW, sends are SendMessageTimeoutW, and the endpoints of the
// desktop are found with FindWindowExW. A window's handle is the endpoint's.
#include "Common/Platform/MessageBus.h"
#include "Common/Platform/Process.h"
#include "Common/Platform/win32/Win32Internal.h"

#include "Common/SysUtils.h"

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace Platform {

using namespace Win32;

namespace {

// IsEndpoint and ListEndpoints use this class name to recognise endpoints.
const wchar_t* const EndpointClass = L"LintwellMessageEndpoint";

HWND WindowOf(TWindowHandle handle)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

TWindowHandle HandleOfWindow(HWND window)
{
    return static_cast<TWindowHandle>(reinterpret_cast<uintptr_t>(window));
}

// Only windows of the endpoint class pass. A null, closed or foreign window fails, so the bus
// never posts to other programs' windows.
bool IsEndpoint(HWND window)
{
    wchar_t name[64] = {};
    return window && ::GetClassNameW(window, name, 64) > 0 && std::wstring(name) == EndpointClass;
}

}   // namespace

// The same name gives the same number in every process; 0 means failure and throws.
uint32_t RegisterWindowMessage(const std::string& name)
{
    UINT number = ::RegisterWindowMessageW(Wide(name).c_str());
    if (number == 0) {
        FailWin32();
        throw EOSError(Format("Cannot register the message \"%s\"", name), GetLastError());
    }
    return number;
}

struct TMessageEndpoint::TImpl {
    THandler Handler;
    TErrorSink OnError;
    std::thread Thread;
    HWND Window = nullptr;
    DWORD ThreadId = 0;
    // Counts refused copy-data messages. The window's thread writes it, and RefusedCount reads it
    // from any thread.
    std::atomic<int> Refused{0};

    static LRESULT CALLBACK Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        // WM_NCCREATE carries the TImpl that was passed to CreateWindowExW, and storing it lets
        // later messages find it. Messages that arrive before WM_NCCREATE see null and go to
        // DefWindowProcW.
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<TImpl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // The system's own messages are the window's business, not the bus's.
        if (!self || (msg < WM_USER && msg != WM_COPYDATA)) return ::DefWindowProcW(window, msg, wParam, lParam);
        TBusMessage m;
        m.Msg = msg;
        // True for SendMessage calls, whose sender waits for the result; false for posts.
        m.WantsReply = ::InSendMessage() != FALSE;
        if (msg == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // The sender gets 0 and the refusal is counted.
            if (!data || data->cbData > MaxCopyDataSize) {
                self->Refused.fetch_add(1);
                if (self->OnError) self->OnError("A copy-data message that is too large was refused");
                return 0;
            }
            m.HasCopyData = true;
            // SendCopyData puts the sender's handle in wParam.
            m.Sender = static_cast<TWindowHandle>(wParam);
            m.WParam = wParam;
            m.DwData = data->dwData;
            // Copied because lpData is valid only during this call.
            m.Data.assign(static_cast<const char*>(data->lpData), data->cbData);
        } else {
            m.WParam = wParam;
            m.LParam = static_cast<uint64_t>(lParam);
        }
        // An exception must not leave a window procedure into the system, so it is reported and
        // the sender gets 0.
        try {
            return static_cast<LRESULT>(self->Handler(m));
        } catch (const std::exception& e) {
            if (self->OnError) self->OnError(e.what());
            return 0;
        }
    }
};

TMessageEndpoint::TMessageEndpoint(THandler handler, TErrorSink onError) : FImpl(std::make_unique<TImpl>())
{
    FImpl->Handler = std::move(handler);
    FImpl->OnError = std::move(onError);
    static std::once_flag registered;
    // Registers the class once per process. A failure here is not checked; it surfaces as
    // CreateWindowExW failing.
    std::call_once(registered, [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TImpl::Procedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = EndpointClass;
        ::RegisterClassExW(&wc);
    });
    // The constructor blocks on the future until the thread has tried to make its window.
    std::promise<HWND> made;
    auto madeFuture = made.get_future();
    TImpl* impl = FImpl.get();
    FImpl->Thread = std::thread([impl, &made] {
        SetCurrentThreadName("lw-endpoint");
        // A message-only window (HWND_MESSAGE) belongs to the thread that creates it, so only this
        // thread's loop dispatches its messages.
        HWND window = ::CreateWindowExW(0, EndpointClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), impl);
        // Set before set_value, so the destructor can rely on it once the constructor has
        // returned.
        impl->ThreadId = ::GetCurrentThreadId();
        made.set_value(window);
        if (!window) return;
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        ::DestroyWindow(window);
    });
    FImpl->Window = madeFuture.get();
    if (!FImpl->Window) {
        FImpl->Thread.join();
        throw EOSError("Cannot create the message window", EIO);
    }
}

TMessageEndpoint::~TMessageEndpoint()
{
    // The thread's queue exists since its window does.
    ::PostThreadMessageW(FImpl->ThreadId, WM_QUIT, 0, 0);
    FImpl->Thread.join();
}

TWindowHandle TMessageEndpoint::Handle() const
{
    return HandleOfWindow(FImpl->Window);
}

int TMessageEndpoint::RefusedCount() const
{
    return FImpl->Refused.load();
}

namespace {

bool SendCopyData(HWND target, const TBusMessage& m, int timeoutMs, DWORD_PTR& result)
{
    COPYDATASTRUCT data = {};
    data.dwData = static_cast<ULONG_PTR>(m.DwData);
    data.cbData = static_cast<DWORD>(m.Data.size());
    data.lpData = const_cast<char*>(m.Data.data());
    // SMTO_ABORTIFHUNG returns at once when the target is hung. The timeout is at least 1 ms.
    // lpData is cast to non-const only because the structure asks for it; the receiver copies the
    // data.
    return ::SendMessageTimeoutW(target, WM_COPYDATA, static_cast<WPARAM>(m.Sender), reinterpret_cast<LPARAM>(&data),
                                 SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(std::max(timeoutMs, 1)),
                                 &result) != 0;
}

}   // namespace

bool PostBusMessage(TWindowHandle target, const TBusMessage& message)
{
    HWND window = WindowOf(target);
    if (!IsEndpoint(window)) return Fail(ENOENT);
    if (message.HasCopyData) {
        if (message.Data.size() > MaxCopyDataSize) return Fail(EMSGSIZE);
        // A copy-data block cannot be posted: it is sent from a thread of
        // its own, so that the poster still never waits.
        std::thread([window, message] {
            DWORD_PTR result = 0;
            SendCopyData(window, message, 2000, result);
        }).detach();
        return true;
    }
    if (!::PostMessageW(window, message.Msg, static_cast<WPARAM>(message.WParam), static_cast<LPARAM>(message.LParam)))
        return FailWin32();
    return true;
}

bool SendBusMessage(TWindowHandle target, const TBusMessage& message, int timeoutMs, int64_t& result)
{
    HWND window = WindowOf(target);
    if (!IsEndpoint(window)) return Fail(ENOENT);
    // Checked even without copy data.
    if (message.Data.size() > MaxCopyDataSize) return Fail(EMSGSIZE);
    DWORD_PTR answer = 0;
    ::SetLastError(0);
    bool ok = message.HasCopyData
                  ? SendCopyData(window, message, timeoutMs, answer)
                  : ::SendMessageTimeoutW(window, message.Msg, static_cast<WPARAM>(message.WParam),
                                          static_cast<LPARAM>(message.LParam), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                          static_cast<UINT>(std::max(timeoutMs, 1)), &answer) != 0;
    if (!ok) {
        DWORD code = ::GetLastError();
        // A time-out (the peer may only be busy) leaves no error.
        if (code == ERROR_TIMEOUT || code == 0) {
            SetLastError(0);
            return false;
        }
        return FailWin32(code);
    }
    result = static_cast<int64_t>(answer);
    return true;
}

// For example, if the targets answer 0, 7 and 9, the first non-zero answer to arrive wins. The
// wait lasts at most timeout + 50 ms, and 0 means no non-zero answer came. An empty list returns 0
// at once. A negative timeout waits 50 ms here, while each send waits at least 1 ms.
int64_t SendBusMessageFirstAnswer(const std::vector<TWindowHandle>& targets, const TBusMessage& message, int timeoutMs)
{
    // Each send on a thread of its own that outlives this call when its
    // target hangs; the state they share lives as long as the last one.
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        int64_t First = 0;
        size_t Finished = 0;
    };
    auto state = std::make_shared<TState>();
    for (TWindowHandle target : targets) {
        std::thread([state, target, message, timeoutMs] {
            int64_t result = 0;
            bool ok = SendBusMessage(target, message, timeoutMs, result);
            std::lock_guard<std::mutex> guard(state->Lock);
            // A zero result counts as no answer.
            if (ok && result != 0 && state->First == 0) state->First = result;
            ++state->Finished;
            state->Done.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> guard(state->Lock);
    state->Done.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0) + 50),
                         [&] { return state->First != 0 || state->Finished == targets.size(); });
    return state->First;
}

std::vector<TWindowHandle> ListEndpoints()
{
    std::vector<TWindowHandle> handles;
    HWND window = nullptr;
    // Each call continues after the window found before, so every message-only endpoint window is
    // listed once.
    while ((window = ::FindWindowExW(HWND_MESSAGE, window, EndpointClass, nullptr)) != nullptr)
        handles.push_back(HandleOfWindow(window));
    return handles;
}

// A window goes with its process: nothing is left to clean up.
int CleanupStaleEndpoints()
{
    return 0;
}

int BroadcastBusMessage(const TBusMessage& message, TWindowHandle except)
{
    int count = 0;
    for (TWindowHandle h : ListEndpoints()) {
        if (h == except) continue;
        // Copy-data posts count as soon as their thread starts, not when they are delivered.
        if (PostBusMessage(h, message)) ++count;
    }
    return count;
}

}   // namespace Platform
