#include "audio/portaudio_host.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audio/library_messages.h"
#include "audio/playback_only_devices.h"
#include "audio/portaudio_host_api.h"

namespace vellorand::audio {
namespace {

// The rates probed for each channel count and format; PortAudio answers yes or no per exact rate.
constexpr double kProbeRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

std::atomic<int> g_initialisations{0};

std::string pa_text(PaError error) {
  return Pa_GetErrorText(error);
}

PaSampleFormat to_pa_format(SampleFormat format) {
  return format == SampleFormat::I16 ? paInt16 : paFloat32;
}

// PortAudio's calls are not safe from several threads at once; every call outside the stream callback
// holds this lock.
// The library is initialised on first use (listing devices or opening one), not at set-up: a run with
// mock hardware or one that never records pays nothing for it.
class PortAudioLibrary {
 public:
  PortAudioLibrary() = default;
  ~PortAudioLibrary() {
    if (init_error_ == paNoError) Pa_Terminate();
  }
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

  std::mutex mutex;
  // Call with `mutex` held. The first call initialises; its outcome stands for the library's life.
  PaError init_error() {
    if (!init_error_) {
      g_initialisations.fetch_add(1);
      route_sound_library_messages_to_log();
      leave_out_playback_only_devices();
      init_error_ = Pa_Initialize();
    }
    return *init_error_;
  }

 private:
  std::optional<PaError> init_error_;  // guarded by mutex; empty until the first use
};

// Owned by the stream; the C callback reaches it through the user-data pointer.
struct CallbackTarget {
  InputDataCallback on_data;
  InputErrorCallback on_error;
  PaSampleFormat format = paFloat32;
  int channels = 1;
  std::atomic<bool> stopping{false};
};

int stream_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags flags, void* user_data) {
  auto* target = static_cast<CallbackTarget*>(user_data);
  if ((flags & paInputOverflow) != 0) target->on_error("input overflow");
  if (input == nullptr) return paContinue;
  const size_t n = frames * static_cast<size_t>(target->channels);
  if (target->format == paInt16) {
    target->on_data(std::span<const int16_t>(static_cast<const int16_t*>(input), n));
  } else {
    target->on_data(std::span<const float>(static_cast<const float*>(input), n));
  }
  return paContinue;
}

void stream_finished(void* user_data) {
  auto* target = static_cast<CallbackTarget*>(user_data);
  if (!target->stopping.load()) target->on_error("input stream stopped (device lost)");
}

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioLibrary> library, std::unique_ptr<CallbackTarget> target)
      : library_(std::move(library)), target_(std::move(target)) {}

  ~PortAudioStream() override {
    if (stream_ == nullptr) return;
    target_->stopping.store(true);
    std::lock_guard lock(library_->mutex);
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  Result<void> open(PaDeviceIndex device, const StreamConfig& config) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = config.channels;
    input.sampleFormat = to_pa_format(config.format);
    std::lock_guard lock(library_->mutex);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) return Err{pa_text(paInvalidDevice)};
    input.suggestedLatency = info->defaultLowInputLatency;
    const PaError opened =
        Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified, paClipOff,
                      stream_callback, target_.get());
    if (opened != paNoError) {
      stream_ = nullptr;
      return Err{pa_text(opened)};
    }
    Pa_SetStreamFinishedCallback(stream_, stream_finished);
    return {};
  }

  Result<void> play() override {
    std::lock_guard lock(library_->mutex);
    if (const PaError started = Pa_StartStream(stream_); started != paNoError) return Err{pa_text(started)};
    return {};
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
  std::unique_ptr<CallbackTarget> target_;
  PaStream* stream_ = nullptr;
};

class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<PortAudioLibrary> library, PaDeviceIndex index)
      : library_(std::move(library)), index_(index) {}

  Result<std::string> name() const override {
    std::lock_guard lock(library_->mutex);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->name == nullptr) return Err{pa_text(paInvalidDevice)};
    return std::string(info->name);
  }

  Result<std::vector<StreamConfigRange>> supported_input_configs() const override {
    std::lock_guard lock(library_->mutex);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return Err{pa_text(paInvalidDevice)};
    const int max_channels = info->maxInputChannels;
    std::set<int> channel_counts = {1, 2, max_channels};
    std::vector<double> rates(std::begin(kProbeRates), std::end(kProbeRates));
    if (std::find(rates.begin(), rates.end(), info->defaultSampleRate) == rates.end()) {
      rates.push_back(info->defaultSampleRate);
    }
    std::vector<StreamConfigRange> ranges;
    for (const int channels : channel_counts) {
      if (channels < 1 || channels > max_channels) continue;
      for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
        PaStreamParameters input{};
        input.device = index_;
        input.channelCount = channels;
        input.sampleFormat = to_pa_format(format);
        input.suggestedLatency = info->defaultLowInputLatency;
        for (const double rate : rates) {
          if (Pa_IsFormatSupported(&input, nullptr, rate) != paFormatIsSupported) continue;
          const auto r = static_cast<uint32_t>(rate);
          ranges.push_back({static_cast<uint16_t>(channels), r, r, format});
        }
      }
    }
    return ranges;
  }

  Result<StreamConfig> default_input_config() const override {
    std::lock_guard lock(library_->mutex);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->maxInputChannels < 1) return Err{pa_text(paInvalidDevice)};
    return StreamConfig{static_cast<uint32_t>(info->defaultSampleRate),
                        static_cast<uint16_t>(std::min(info->maxInputChannels, 2)), SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16) {
      return Err{pa_text(paSampleFormatNotSupported)};
    }
    auto target = std::make_unique<CallbackTarget>();
    target->on_data = std::move(on_data);
    target->on_error = std::move(on_error);
    target->format = to_pa_format(config.format);
    target->channels = config.channels;
    auto stream = std::make_unique<PortAudioStream>(library_, std::move(target));
    if (auto opened = stream->open(index_, config); !opened.ok()) return Err{opened.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
  PaDeviceIndex index_;
};

class PortAudioHost final : public AudioHost {
 public:
  PortAudioHost() : library_(std::make_shared<PortAudioLibrary>()) {}

  // Only the capture host API's devices: each device once, under the name that host API gives it.
  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override {
    std::lock_guard lock(library_->mutex);
    if (library_->init_error() != paNoError) return Err{pa_text(library_->init_error())};
    const int api = capture_host_api();
    if (api < 0) return Err{pa_text(api)};
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) return Err{pa_text(count)};
    std::vector<std::shared_ptr<InputDevice>> devices;
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info != nullptr && info->hostApi == api && info->maxInputChannels > 0)
        devices.push_back(std::make_shared<PortAudioDevice>(library_, i));
    }
    return devices;
  }

  // The capture host API's default input: the system's default capture device.
  std::shared_ptr<InputDevice> default_input_device() override {
    std::lock_guard lock(library_->mutex);
    if (library_->init_error() != paNoError) return nullptr;
    const int api = capture_host_api();
    const PaHostApiInfo* info = api < 0 ? nullptr : Pa_GetHostApiInfo(api);
    if (info == nullptr || info->defaultInputDevice == paNoDevice) return nullptr;
    return std::make_shared<PortAudioDevice>(library_, info->defaultInputDevice);
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
};

}  // namespace

std::shared_ptr<AudioHost> make_portaudio_host() {
  return std::make_shared<PortAudioHost>();
}

int portaudio_initialisations() {
  return g_initialisations.load();
}

}  // namespace vellorand::audio
