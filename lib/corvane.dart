import 'dart:async';

import 'package:flutter/foundation.dart';
import 'package:flutter/services.dart';

/// Which microphones the platform looks at.
enum CaptureDevices {
  /// Only the default capture device: Windows' default for the console
  /// role, or the Linux audio server's default source.
  defaultDevice('default'),

  /// Every active capture device: headsets and USB microphones too.
  all('all');

  const CaptureDevices(this._wireName);

  final String _wireName;
}

/// Whether a meeting started or ended.
enum MeetingEventType {
  /// An app started a meeting.
  started,

  /// An app's meeting ended.
  ended,
}

/// What made the platform count an app as in a meeting.
enum MeetingDetection {
  /// The app is in the table of meeting apps and records from a watched
  /// microphone (a browser of the table, with `detectCalls`, only while it
  /// also plays audio).
  knownApp,

  /// The app is not in the table, and under one name it both records from a
  /// watched microphone and plays audio: a call. Only with `detectCalls`.
  twoWayAudio,
}

/// A meeting app: the process image name that identifies it, the name shown
/// for it, and, for a meeting that runs, how it was found.
@immutable
class MeetingApp {
  /// Creates a meeting app.
  const MeetingApp({
    required this.bundleId,
    required this.displayName,
    this.detectedBy = MeetingDetection.knownApp,
  });

  /// The process image name exactly as the platform reports it, case
  /// included: `Zoom.exe` on Windows (with its extension), `zoom` on Linux
  /// (the program's file name).
  final String bundleId;

  /// The name shown to the user, such as `Zoom`. For an app found by its
  /// two-way audio, the same as [bundleId].
  final String displayName;

  /// For an entry of [Corvane.activeMeetings], how the platform found the
  /// meeting that runs; [MeetingDetection.knownApp] for the entries of the
  /// table ([Corvane.getKnownMeetingApps]).
  final MeetingDetection detectedBy;

  @override
  bool operator ==(Object other) =>
      other is MeetingApp &&
      other.bundleId == bundleId &&
      other.displayName == displayName &&
      other.detectedBy == detectedBy;

  @override
  int get hashCode => Object.hash(bundleId, displayName, detectedBy);

  @override
  String toString() =>
      'MeetingApp($bundleId, $displayName, ${detectedBy.name})';
}

/// A meeting that started or ended, as reported by the platform.
@immutable
class MeetingEvent {
  /// Creates a meeting event.
  const MeetingEvent({
    required this.type,
    required this.bundleId,
    required this.displayName,
    required this.timestamp,
    this.detectedBy = MeetingDetection.knownApp,
  });

  /// Whether the meeting started or ended.
  final MeetingEventType type;

  /// The process image name of the app, such as `Zoom.exe`.
  final String bundleId;

  /// The app's display name, such as `Zoom`.
  final String displayName;

  /// When the platform found the change, in UTC. The platform sends whole
  /// seconds; a fraction it sent would be kept to the millisecond.
  final DateTime timestamp;

  /// Whether the app is a known meeting app or was found by its two-way
  /// audio.
  final MeetingDetection detectedBy;

  /// The app that this event is about, with [detectedBy].
  MeetingApp get app => MeetingApp(
      bundleId: bundleId, displayName: displayName, detectedBy: detectedBy);

  @override
  bool operator ==(Object other) =>
      other is MeetingEvent &&
      other.type == type &&
      other.bundleId == bundleId &&
      other.displayName == displayName &&
      other.timestamp == timestamp &&
      other.detectedBy == detectedBy;

  @override
  int get hashCode =>
      Object.hash(type, bundleId, displayName, timestamp, detectedBy);

  @override
  String toString() => 'MeetingEvent(${type.name}, $bundleId, $displayName, '
      '$timestamp, ${detectedBy.name})';
}

/// The state of a capture session.
enum CaptureSessionState {
  /// The session exists but does not record now.
  inactive,

  /// The session records now.
  active,

  /// The session has ended.
  expired,
}

/// A process's capture session, as the platform sees it right now.
@immutable
class CaptureSession {
  /// Creates a capture session.
  const CaptureSession({
    required this.processId,
    required this.bundleId,
    required this.state,
    this.displayName,
    this.playsAudio = false,
  });

  /// The id of the process that holds the session, or 0 when the platform
  /// cannot tell it: on Linux for a client in a PID namespace of its own (a
  /// Flatpak app, a container), which [bundleId] then names by the program
  /// it reports; on Windows when the audio service gives no single process
  /// for the session.
  final int processId;

  /// The process image name, such as `Zoom.exe`; empty when it is unknown.
  final String bundleId;

  /// Whether the session records now.
  final CaptureSessionState state;

  /// The display name of the known meeting app with this [bundleId], or null
  /// when the name is not in the table of meeting apps.
  final String? displayName;

  /// Whether a process with this [bundleId] plays audio now, on any output.
  /// An app that records and plays at once is what `detectCalls` counts as a
  /// call.
  final bool playsAudio;

  /// Whether [bundleId] is in the table of meeting apps.
  bool get isMeetingApp => displayName != null;

  @override
  bool operator ==(Object other) =>
      other is CaptureSession &&
      other.processId == processId &&
      other.bundleId == bundleId &&
      other.state == state &&
      other.displayName == displayName &&
      other.playsAudio == playsAudio;

  @override
  int get hashCode =>
      Object.hash(processId, bundleId, state, displayName, playsAudio);

  @override
  String toString() => 'CaptureSession($processId, $bundleId, ${state.name}, '
      '$displayName, playsAudio: $playsAudio)';
}

/// Whether an app started or stopped using a camera.
enum CameraEventType {
  /// An app started using a camera.
  started,

  /// An app stopped using every camera it used.
  ended,
}

/// An app that uses a camera.
@immutable
class CameraApp {
  /// Creates a camera app.
  const CameraApp({required this.bundleId, required this.displayName});

  /// The process image name, as [MeetingApp.bundleId] has it.
  final String bundleId;

  /// The table's display name when the app is in the table of meeting apps,
  /// otherwise the same as [bundleId].
  final String displayName;

  @override
  bool operator ==(Object other) =>
      other is CameraApp &&
      other.bundleId == bundleId &&
      other.displayName == displayName;

  @override
  int get hashCode => Object.hash(bundleId, displayName);

  @override
  String toString() => 'CameraApp($bundleId, $displayName)';
}

/// An app that started or stopped using a camera, as reported by the
/// platform while monitoring runs with `detectCamera`.
@immutable
class CameraEvent {
  /// Creates a camera event.
  const CameraEvent({
    required this.type,
    required this.bundleId,
    required this.displayName,
    required this.timestamp,
  });

  /// Whether the app started or stopped using a camera.
  final CameraEventType type;

  /// The process image name of the app; its processes count as one.
  final String bundleId;

  /// The table's display name when the app is in the table of meeting apps,
  /// otherwise the same as [bundleId].
  final String displayName;

  /// When the platform found the change, in UTC, as [MeetingEvent.timestamp].
  final DateTime timestamp;

  /// The app that this event is about.
  CameraApp get app => CameraApp(bundleId: bundleId, displayName: displayName);

  @override
  bool operator ==(Object other) =>
      other is CameraEvent &&
      other.type == type &&
      other.bundleId == bundleId &&
      other.displayName == displayName &&
      other.timestamp == timestamp;

  @override
  int get hashCode => Object.hash(type, bundleId, displayName, timestamp);

  @override
  String toString() =>
      'CameraEvent(${type.name}, $bundleId, $displayName, $timestamp)';
}

/// A process that holds a camera open, as the platform sees it right now.
@immutable
class CameraSession {
  /// Creates a camera session.
  const CameraSession({
    required this.processId,
    required this.processName,
    required this.device,
  });

  /// The id of the process, or 0 where the system does not tell it.
  final int processId;

  /// The process image name, as [CameraEvent.bundleId] has it; empty when it
  /// cannot be read.
  final String processName;

  /// The camera, as the system names it; empty where the system does not say
  /// which camera.
  final String device;

  @override
  bool operator ==(Object other) =>
      other is CameraSession &&
      other.processId == processId &&
      other.processName == processName &&
      other.device == device;

  @override
  int get hashCode => Object.hash(processId, processName, device);

  @override
  String toString() => 'CameraSession($processId, $processName, $device)';
}

/// Tells a Flutter Windows or Linux app when the user is in an online
/// meeting.
///
/// The plugin watches which processes record from the microphone and reports
/// a meeting when a known meeting app (Zoom, Microsoft Teams, Google Meet in a
/// browser, ...) starts or stops recording, and, with `detectCalls`, when any
/// other app records and plays audio at once. With `detectCamera` it also
/// reports which apps use a camera. Use [Corvane.instance]:
///
/// ```dart
/// final corvane = Corvane.instance;
/// corvane.meetingEvents.listen((event) => debugPrint('$event'));
/// await corvane.startMonitoring(captureDevices: CaptureDevices.all);
/// ```
///
/// The instance subscribes to the platform's events on first use: the first
/// [startMonitoring] or [isMonitoring], or the first listener of
/// [meetingEvents], [activeMeetings], [monitoring], [cameraEvents] or
/// [activeCameras]. It then reads from the platform whether monitoring runs
/// and which meetings run (and, once the camera is asked for, which apps use
/// a camera), which matters after a hot restart: the platform keeps
/// monitoring across it. Should that reading fail, the next use reads again.
///
/// [startMonitoring], [stopMonitoring] and [isMonitoring] reach the platform
/// one at a time, in the order they were called, each after the answer to the
/// one before: `c.startMonitoring(); await c.stopMonitoring();` leaves
/// monitoring stopped.
///
/// Platform errors arrive as [PlatformException]s. Every method can fail with
/// the code `INTERNAL_ERROR` when the platform cannot serve the call (it ran
/// out of memory); the other codes a method can raise are named in its
/// documentation. Calling a method of a platform that lacks the plugin raises
/// a [MissingPluginException].
///
/// An answer or event that does not have the shape the platform sends (a key
/// renamed on one side, say) is reported through [FlutterError.reportError],
/// with `corvane` as the library, and left out; everything else goes on.
class Corvane {
  /// Creates a Corvane on the given channels, for tests that mock them.
  ///
  /// Apps use [instance]. Flutter keeps one handler per channel name, so the
  /// Corvanes on one event channel share one subscription to it: they see
  /// the same events and the same [activeMeetings], [activeCameras] and
  /// [monitoring], and their calls that start, stop or ask about monitoring
  /// reach the platform one at a time, in the order made, whichever instance
  /// made them. Disposing one leaves the others as they were.
  ///
  /// Throws an [ArgumentError] when a Corvane on [eventChannel]'s name uses
  /// another method channel: one subscription cannot serve both.
  @visibleForTesting
  Corvane({
    required MethodChannel methodChannel,
    required EventChannel eventChannel,
  }) : _shared = _SharedView.of(methodChannel, eventChannel) {
    _shared.members.add(this);
  }

  /// The name of the plugin's method channel.
  static const String methodChannelName = 'dev.corvane/corvane';

  /// The name of the plugin's event channel.
  static const String eventChannelName = 'dev.corvane/meeting_events';

  /// The Corvane on the plugin's channels.
  ///
  /// Use this one instance in the whole app, and never dispose it.
  static final Corvane instance = Corvane(
    methodChannel: const MethodChannel(methodChannelName),
    eventChannel: const EventChannel(eventChannelName),
  );

  // A shorter interval makes the worker run its passes back to back.
  static const int _minPollingIntervalSeconds = 1;
  // Above this the platform's 32-bit interval would wrap around.
  static const int _maxPollingIntervalSeconds = 0x7FFFFFFF;
  static const int _maxDelaySeconds = 3600;

  final _SharedView _shared;
  // Synchronous, so that a listener runs while activeMeetings still shows
  // what the event made of it, before any later event is handled.
  late final StreamController<MeetingEvent> _meetingEvents =
      StreamController<MeetingEvent>.broadcast(sync: true);
  late final Stream<MeetingEvent> _meetingEventStream =
      _SubscribingStream<MeetingEvent>(_meetingEvents.stream, _subscribeSoon);
  late final StreamController<CameraEvent> _cameraEvents =
      StreamController<CameraEvent>.broadcast(sync: true);
  late final Stream<CameraEvent> _cameraEventStream =
      _SubscribingStream<CameraEvent>(
          _cameraEvents.stream, _subscribeToCamerasSoon);
  late final _SubscribingNotifier<Set<MeetingApp>> _activeMeetings =
      _SubscribingNotifier<Set<MeetingApp>>(
          _shared.meetingsView, _subscribeSoon);
  late final _SubscribingNotifier<Set<CameraApp>> _activeCameras =
      _SubscribingNotifier<Set<CameraApp>>(
          _shared.camerasView, _subscribeToCamerasSoon);
  late final _SubscribingNotifier<bool> _monitoring =
      _SubscribingNotifier<bool>(_shared.running, _subscribeSoon);
  bool _disposed = false;
  Future<void>? _disposal;

  /// Every meeting event, as a broadcast stream.
  ///
  /// Events flow only while monitoring runs; listen at any time. A listener
  /// sees only the events that arrive after it subscribed: for the meetings
  /// that run now, read [activeMeetings], which is up to date when a listener
  /// is called (listeners are called synchronously as each event is
  /// handled).
  ///
  /// Each app's events alternate, started then ended, as [activeMeetings]
  /// holds them: a start for an app it already holds is left out (its name
  /// and [MeetingEvent.detectedBy] are taken into [activeMeetings]), and so
  /// is an end for an app it does not hold. A listener can therefore see an
  /// ended event first: that of a meeting that ran before it subscribed.
  /// Until the instance has read which meetings run (it reads on first use,
  /// and again after a start or stop that failed), an end is passed on even
  /// for an app it does not hold, since that meeting may have started before.
  /// After [stopMonitoring] the app knows of no meeting, and the next start
  /// reports each meeting that still runs as started again. [dispose] closes
  /// the stream.
  Stream<MeetingEvent> get meetingEvents => _meetingEventStream;

  /// The apps in a meeting now, each with how it was found
  /// ([MeetingApp.detectedBy]).
  ///
  /// Read from the platform when the instance subscribes, then kept from the
  /// meeting events; a widget built late shows the state from its value
  /// without having seen the start. The set is updated before an event
  /// reaches the listeners of [meetingEvents].
  ///
  /// [stopMonitoring] empties it: the platform sends no ended events when
  /// monitoring stops, even while meetings run. A later [startMonitoring]
  /// reports each meeting that still runs as started again. After a start or
  /// stop that failed on the platform it is read again, without events.
  /// [dispose] disposes it.
  ValueListenable<Set<MeetingApp>> get activeMeetings => _activeMeetings;

  /// Whether monitoring runs, as the platform last said: after each
  /// [startMonitoring], [stopMonitoring] and [isMonitoring], when the
  /// instance subscribes (which after a hot restart finds monitoring that
  /// still runs), and after a start or stop that failed on the platform,
  /// when the instance asks again. When it turns false, [activeMeetings] and
  /// [activeCameras] have already been emptied. [dispose] disposes it.
  ValueListenable<bool> get monitoring => _monitoring;

  /// Every camera event, as a broadcast stream: which apps start and stop
  /// using a camera, while monitoring runs with `detectCamera`.
  ///
  /// Kept as [meetingEvents] is, with [activeCameras] for [activeMeetings]:
  /// listeners are called synchronously, with [activeCameras] already
  /// updated; each app's events alternate, and a listener can see an ended
  /// event first for an app that used a camera before it subscribed. Meeting
  /// events never arrive here, nor camera events on [meetingEvents].
  /// [dispose] closes the stream.
  Stream<CameraEvent> get cameraEvents => _cameraEventStream;

  /// The apps that use a camera now, while monitoring runs with
  /// `detectCamera`; empty otherwise.
  ///
  /// Read from the platform on the first use of the camera (the first
  /// listener of [cameraEvents] or [activeCameras], or a start with
  /// `detectCamera`), then kept from the camera events, as [activeMeetings]
  /// is. [stopMonitoring] empties it, and so does a start without
  /// `detectCamera` (the platform ends each use). [dispose] disposes it.
  ValueListenable<Set<CameraApp>> get activeCameras => _activeCameras;

  /// Starts watching for meetings, or applies new options to the monitoring
  /// that runs.
  ///
  /// - [pollingInterval]: the time between two looks at the capture sessions,
  ///   in whole seconds, from one second to 2^31 - 1 seconds.
  /// - [captureDevices]: which microphones can start a meeting. Once
  ///   started, a meeting goes on while its app records from any microphone.
  /// - [startDelay]: how long an app must record before its start is
  ///   reported; a shorter recording is not reported at all. The event
  ///   carries the time it was first found.
  /// - [endGrace]: how long a started app must stay silent before its end is
  ///   reported; if it records again within the grace, the meeting goes on.
  ///   The event carries the time it was first missed.
  /// - [wakeOnChange]: look as soon as the audio system reports a change
  ///   instead of waiting for the interval, which stays as a safety net.
  ///   Defaults to `true`.
  /// - [detectCalls]: also count as in a meeting any app that records and
  ///   plays audio at once under one name (its events have
  ///   [MeetingDetection.twoWayAudio]), once both have lasted two seconds,
  ///   and count the table's browsers only while they also play.
  /// - [ignoredApps]: names, as [MeetingApp.bundleId] has them, that are
  ///   never reported, whether in the table, found by their two-way audio, or
  ///   on a camera.
  /// - [detectCamera]: also report which apps use a camera, on
  ///   [cameraEvents] and [activeCameras]; [startDelay] and [endGrace] apply
  ///   to them as to meetings. Off, the platform reports nothing about
  ///   cameras.
  ///
  /// [startDelay] and [endGrace] go from zero to one hour; finer than a
  /// second is kept. For a note-taking app, `CaptureDevices.all`, a start
  /// delay of 3 s and an end grace of 20 s avoid false starts and ends when
  /// an app drops and re-opens the microphone.
  ///
  /// While monitoring runs (after a hot restart too), the platform applies
  /// these options in place, without stopping: the meetings they still find
  /// go on with no event, and each meeting they no longer find (an app now
  /// ignored, a call when [detectCalls] is turned off, a meeting on a
  /// microphone no longer watched) gets its ended event with the next look;
  /// so does each camera use when [detectCamera] is turned off. Starts and
  /// ends waiting for their delay or grace keep their deadlines. With the
  /// same options nothing changes.
  ///
  /// When the platform answers the start with an error, the instance reads
  /// again whether monitoring runs and what runs before the error reaches
  /// the caller, so that [monitoring], [activeMeetings] and [activeCameras]
  /// show what the failure left.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [pollingInterval] is
  /// not whole seconds or is outside one second to 2^31 - 1 seconds, when
  /// [startDelay] or [endGrace] is outside zero to one hour, or when
  /// [ignoredApps] holds an empty name or a name with a NUL character.
  /// Throws a [PlatformException] with the code `START_FAILED` when the
  /// platform's worker thread cannot start, or (on Windows) when neither the
  /// plugin's message window nor a thread timer can carry its events to the
  /// platform thread.
  Future<void> startMonitoring({
    Duration pollingInterval = const Duration(seconds: 5),
    CaptureDevices captureDevices = CaptureDevices.defaultDevice,
    Duration startDelay = Duration.zero,
    Duration endGrace = Duration.zero,
    bool wakeOnChange = true,
    bool detectCalls = false,
    Set<String> ignoredApps = const <String>{},
    bool detectCamera = false,
  }) async {
    _checkNotDisposed();
    // The later keys go only when they differ from their defaults, so that
    // a start with the defaults sends what it always sent.
    final Map<String, Object> arguments = <String, Object>{
      'pollingIntervalSeconds': _pollingIntervalSeconds(pollingInterval),
      'captureDevices': captureDevices._wireName,
      'startDelaySeconds': _delaySeconds(startDelay, 'startDelay'),
      'endGraceSeconds': _delaySeconds(endGrace, 'endGrace'),
      'wakeOnChange': wakeOnChange,
      if (detectCalls) 'detectCalls': true,
      if (ignoredApps.isNotEmpty) 'ignoredApps': _ignoredAppNames(ignoredApps),
      if (detectCamera) 'detectCamera': true,
    };
    if (detectCamera) {
      _shared.wantsCameras = true;
    }
    // The platform drops the events that arrive while nobody listens, and the
    // first look reports the meetings that already run: the subscription
    // must be in place before the start goes out.
    _shared.listen();
    await _shared.inOrder(() => _shared.start(arguments));
  }

  /// Stops watching for meetings and empties [activeMeetings] and
  /// [activeCameras].
  ///
  /// The platform sends no ended events for the meetings that were running,
  /// and drops the events it found but had not yet delivered: after a stop
  /// the app knows of no meeting, and the next [startMonitoring] reports
  /// every meeting that still runs afresh. When the platform answers with an
  /// error, the instance reads again what runs, as after a failed
  /// [startMonitoring].
  Future<void> stopMonitoring() async {
    _checkNotDisposed();
    await _shared.inOrder(_shared.stop);
  }

  /// Whether monitoring runs; [monitoring] follows the answer.
  Future<bool> isMonitoring() async {
    _checkNotDisposed();
    _shared.listen();
    return _shared.inOrder(_shared.isMonitoring);
  }

  /// The table of meeting apps: the built-in ones and those added with
  /// [addCustomMeetingApp], less those removed with [removeMeetingApp].
  Future<List<MeetingApp>> getKnownMeetingApps() async {
    _checkNotDisposed();
    final List<Object?> answer = await _shared.invoke<List<Object?>>(
        'getKnownMeetingApps', null, const <Object?>[], 'a list');
    return _parseList<MeetingApp>(
        answer, _parseMeetingApp, 'getKnownMeetingApps');
  }

  /// Adds an app to the table of meeting apps, or renames a known one.
  ///
  /// [bundleId] is a process image name exactly as the platform reports it,
  /// case included (on Windows with its extension: `Zoom.exe`, not `zoom`;
  /// on Linux the program's file name: `zoom`); a [CaptureSession.bundleId]
  /// is one. It takes effect from the next look and
  /// lasts as long as the engine.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [bundleId] is empty
  /// (the empty name stands for every process whose name cannot be read),
  /// or when [bundleId] or [displayName] holds a NUL character.
  Future<void> addCustomMeetingApp(String bundleId, String displayName) async {
    _checkNotDisposed();
    _checkBundleId(bundleId);
    _checkNoNul(displayName, 'displayName');
    await _shared.methods
        .invokeMethod<void>('addCustomMeetingApp', <String, Object>{
      'bundleId': bundleId,
      'displayName': displayName,
    });
  }

  /// Removes an app from the table of meeting apps, built-in ones included.
  ///
  /// Answers true when [bundleId] was in the table and is now removed. If the
  /// app is in a meeting, its ended event follows with the next look (and,
  /// with `detectCalls`, a start found by its two-way audio when it still
  /// records and plays). A later [addCustomMeetingApp] brings it back.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [bundleId] is empty
  /// or holds a NUL character.
  Future<bool> removeMeetingApp(String bundleId) async {
    _checkNotDisposed();
    _checkBundleId(bundleId);
    return _shared.invoke<bool>('removeMeetingApp',
        <String, Object>{'bundleId': bundleId}, false, 'a bool');
  }

  /// The capture sessions that the platform sees right now, whether they
  /// belong to a meeting app or not: what to offer a user who looks for the
  /// name of an app to add.
  ///
  /// [captureDevices] chooses the microphones; without it, those of the
  /// monitoring that runs, or the default one when none runs.
  ///
  /// The platform looks off its UI thread and answers within milliseconds,
  /// or after two seconds when the audio service hangs.
  ///
  /// Throws a [PlatformException] with the code `AUDIO_UNAVAILABLE` when the
  /// audio service cannot be reached or does not answer in time.
  Future<List<CaptureSession>> getCaptureSessions(
      {CaptureDevices? captureDevices}) async {
    _checkNotDisposed();
    final Map<String, Object>? arguments = captureDevices == null
        ? null
        : <String, Object>{'captureDevices': captureDevices._wireName};
    final List<Object?> answer = await _shared.invoke<List<Object?>>(
        'getCaptureSessions', arguments, const <Object?>[], 'a list');
    return _parseList<CaptureSession>(
        answer, _parseCaptureSession, 'getCaptureSessions');
  }

  /// The processes that hold a camera now, whether monitoring runs or not.
  ///
  /// Throws a [PlatformException] with the code `CAMERA_UNAVAILABLE` when the
  /// system cannot be read or does not answer within two seconds.
  Future<List<CameraSession>> getCameraSessions() async {
    _checkNotDisposed();
    final List<Object?> answer = await _shared.invoke<List<Object?>>(
        'getCameraSessions', null, const <Object?>[], 'a list');
    return _parseList<CameraSession>(
        answer, _parseCameraSession, 'getCameraSessions');
  }

  /// Closes [meetingEvents] and [cameraEvents] and disposes
  /// [activeMeetings], [activeCameras] and [monitoring]. Monitoring goes on.
  ///
  /// For instances made with the constructor; never call it on [instance].
  /// The calls made before it still reach the platform in their order, and
  /// complete; any method called afterwards throws a [StateError]. When no
  /// other Corvane shares the subscription, it ends at once, so nothing the
  /// platform sends afterwards reaches the instance. A second call does
  /// nothing more. It does not wait for a paused listener of [meetingEvents]
  /// or [cameraEvents], which gets its done event when it resumes.
  Future<void> dispose() => _disposal ??= _dispose();

  Future<void> _dispose() async {
    _disposed = true;
    // Awaited before anything is closed, so that a dispose called from a
    // listener closes nothing while that listener is being called.
    await _shared.leave(this);
    unawaited(_meetingEvents.close());
    unawaited(_cameraEvents.close());
    _activeMeetings.dispose();
    _activeCameras.dispose();
    _monitoring.dispose();
  }

  // For a listener, which cannot wait for an answer: failures are reported,
  // not thrown.
  void _subscribeSoon() {
    if (!_disposed) {
      _shared.subscribeSoon();
    }
  }

  void _subscribeToCamerasSoon() {
    if (!_disposed) {
      _shared.wantsCameras = true;
      _shared.subscribeSoon();
    }
  }

  void _checkNotDisposed() {
    if (_disposed) {
      throw StateError('This Corvane was disposed');
    }
  }

  static void _checkBundleId(String bundleId) {
    if (bundleId.isEmpty) {
      throw ArgumentError.value(bundleId, 'bundleId', 'must not be empty');
    }
    _checkNoNul(bundleId, 'bundleId');
  }

  // The platform refuses such a string rather than cut it short.
  static void _checkNoNul(String value, String name) {
    if (value.contains('\u0000')) {
      throw ArgumentError.value(value, name, 'must not hold a NUL character');
    }
  }

  static int _pollingIntervalSeconds(Duration interval) {
    if (interval.inMicroseconds % Duration.microsecondsPerSecond != 0 ||
        interval.inSeconds < _minPollingIntervalSeconds ||
        interval.inSeconds > _maxPollingIntervalSeconds) {
      throw ArgumentError.value(
          interval,
          'pollingInterval',
          'must be whole seconds, from $_minPollingIntervalSeconds to '
              '$_maxPollingIntervalSeconds');
    }
    return interval.inSeconds;
  }

  // Whole seconds go as an int, anything finer as a double.
  static num _delaySeconds(Duration delay, String name) {
    if (delay.isNegative || delay > const Duration(seconds: _maxDelaySeconds)) {
      throw ArgumentError.value(
          delay, name, 'must be from 0 to $_maxDelaySeconds seconds');
    }
    final int microseconds = delay.inMicroseconds;
    if (microseconds % Duration.microsecondsPerSecond == 0) {
      return delay.inSeconds;
    }
    return microseconds / Duration.microsecondsPerSecond;
  }

  // Sorted, so that the same set always sends the same list however it was
  // built.
  static List<String> _ignoredAppNames(Set<String> names) {
    if (names.contains('')) {
      throw ArgumentError.value(
          names, 'ignoredApps', 'must not hold an empty name');
    }
    if (names.any((String name) => name.contains('\u0000'))) {
      throw ArgumentError.value(
          names, 'ignoredApps', 'must not hold a name with a NUL character');
    }
    return List<String>.unmodifiable(names.toList()..sort());
  }
}

// What every Corvane on one event channel shares. Flutter keeps one handler
// per channel name, so a second subscription on the name would take the
// events from the first: one subscription serves them all, and with it the
// view of what runs and the order of the calls that start, stop or ask.
class _SharedView {
  _SharedView(this.methods, this.events);

  // By event channel name. An entry goes when no Corvane uses it and no call
  // of its is waiting, so that the calls made before a dispose keep their
  // order with those of a Corvane made afterwards.
  static final Map<String, _SharedView> _byEventChannel =
      <String, _SharedView>{};

  static _SharedView of(MethodChannel methods, EventChannel events) {
    final _SharedView? shared = _byEventChannel[events.name];
    if (shared == null) {
      return _byEventChannel[events.name] = _SharedView(methods, events);
    }
    if (shared.methods.name != methods.name) {
      throw ArgumentError.value(
          methods.name,
          'methodChannel',
          'must be ${shared.methods.name}, the method channel of the Corvane '
              'already on ${events.name}');
    }
    return shared;
  }

  final MethodChannel methods;
  final EventChannel events;
  final List<Corvane> members = <Corvane>[];
  StreamSubscription<dynamic>? platformEvents;
  // Whether the meetings that run, and the apps on camera, were read from
  // the platform since the subscription began (and since the last failed
  // start or stop). Until then an end is passed on even for an app the view
  // does not hold.
  bool seeded = false;
  bool camerasSeeded = false;
  // Whether a Corvane has used the camera; only then is getActiveCameras
  // asked, so that without the camera the calls stay what they were.
  bool wantsCameras = false;
  bool seedQueued = false;
  bool running = false;
  // The apps reported started and not ended, by bundleId, oldest first. An
  // event reaches the streams only when it changes these, so that each
  // app's events alternate there.
  final Map<String, MeetingApp> meetings = <String, MeetingApp>{};
  final Map<String, CameraApp> cameras = <String, CameraApp>{};
  Set<MeetingApp> meetingsView = const <MeetingApp>{};
  Set<CameraApp> camerasView = const <CameraApp>{};
  Future<void> lastInOrder = Future<void>.value();
  int waiting = 0;

  // The Corvanes still in use; after dispose, a call made before it still
  // completes but reaches no listener.
  Iterable<Corvane> get _live =>
      List<Corvane>.of(members).where((Corvane c) => !c._disposed);

  void listen() {
    platformEvents ??= events.receiveBroadcastStream().listen(
      _onPlatformEvent,
      onError: (Object error, StackTrace stack) {
        _reportFault(error, 'while receiving meeting events', stack: stack);
      },
      onDone: _onPlatformDone,
    );
  }

  Future<void> leave(Corvane member) async {
    members.remove(member);
    if (members.isNotEmpty) {
      return;
    }
    final StreamSubscription<dynamic>? subscription = platformEvents;
    platformEvents = null;
    _forgetWhatRuns();
    wantsCameras = false;
    _releaseIfUnused();
    await subscription?.cancel();
  }

  // A reading under way keeps nothing once the subscription it read for has
  // gone, so the next use must be free to queue its own.
  void _forgetWhatRuns() {
    seeded = false;
    camerasSeeded = false;
    seedQueued = false;
    meetings.clear();
    cameras.clear();
    _publishMeetings();
    _publishCameras();
  }

  void _releaseIfUnused() {
    if (members.isEmpty &&
        waiting == 0 &&
        identical(_byEventChannel[events.name], this)) {
      _byEventChannel.remove(events.name);
    }
  }

  // Runs the calls that start, stop or ask about monitoring one after
  // another, each after the one before has its answer, whether it failed or
  // not.
  Future<T> inOrder<T>(Future<T> Function() next) {
    waiting++;
    final Future<T> result = lastInOrder.then((_) => next());
    lastInOrder = result
        .then<void>((_) {}, onError: (Object _) {})
        .whenComplete(() {
      waiting--;
      _releaseIfUnused();
    });
    return result;
  }

  // For the first listener of a stream or notifier, which cannot wait for an
  // answer: failures are reported, not thrown, and the next use reads again.
  // A platform without the plugin is not reported again here: Flutter has
  // already reported the event channel's failed listen.
  void subscribeSoon() {
    if (seedQueued || (seeded && (camerasSeeded || !wantsCameras))) {
      return;
    }
    listen();
    seedQueued = true;
    unawaited(inOrder<bool?>(() async {
      try {
        return await _seed();
      } finally {
        seedQueued = false;
      }
    }).then<void>((_) {}, onError: (Object error, StackTrace stack) {
      if (members.isNotEmpty && error is! MissingPluginException) {
        _reportFault(error, 'while reading the meetings that run',
            stack: stack);
      }
    }));
  }

  // Reads whether monitoring runs and which meetings run, once per
  // subscription, and which apps use a camera once the camera is used.
  // Answers whether monitoring runs when it asked, null when it did not.
  //
  // The platform answers getActiveMeetings after every event it sent before
  // the call, and sends the events found later after the answer. The events
  // that arrive meanwhile are handled as usual (the one that Flutter's
  // channel buffer kept while no isolate listened, after a hot restart,
  // among them), and the answer, which holds what they did, then replaces
  // the view without an event of its own. getActiveCameras is read the same
  // way.
  Future<bool?> _seed() async {
    if (members.isEmpty) {
      return null;
    }
    listen();
    final StreamSubscription<dynamic>? subscription = platformEvents;
    bool? runs;
    if (!seeded) {
      runs = await _askMonitoring();
      if (!identical(subscription, platformEvents)) {
        return runs;
      }
      final List<Object?> answer = await invoke<List<Object?>>(
          'getActiveMeetings', null, const <Object?>[], 'a list');
      final List<MeetingEvent> started = _parseList<MeetingEvent>(
          answer, _parseActiveMeeting, 'getActiveMeetings');
      if (!identical(subscription, platformEvents)) {
        return runs;
      }
      seeded = true;
      meetings
        ..clear()
        ..addEntries(started.map((MeetingEvent m) =>
            MapEntry<String, MeetingApp>(m.bundleId, m.app)));
      _publishMeetings();
    }
    if (wantsCameras && !camerasSeeded) {
      final List<Object?> answer = await invoke<List<Object?>>(
          'getActiveCameras', null, const <Object?>[], 'a list');
      final List<CameraEvent> started = _parseList<CameraEvent>(
          answer, _parseActiveCamera, 'getActiveCameras');
      if (!identical(subscription, platformEvents)) {
        return runs;
      }
      camerasSeeded = true;
      cameras
        ..clear()
        ..addEntries(started.map((CameraEvent c) =>
            MapEntry<String, CameraApp>(c.bundleId, c.app)));
      _publishCameras();
    }
    return runs;
  }

  // After a start or stop that failed on the platform nothing tells what
  // the failure left running (stopping sends no ended events): it is read
  // again, and the error of the call itself then reaches its caller.
  Future<void> _readAgain() async {
    seeded = false;
    camerasSeeded = false;
    if (platformEvents == null || members.isEmpty) {
      return;
    }
    try {
      await _seed();
    } catch (error, stack) {
      if (error is! MissingPluginException) {
        _reportFault(error, 'while reading what runs after a failed call',
            stack: stack);
      }
    }
  }

  Future<void> start(Map<String, Object> arguments) async {
    await _seed();
    try {
      await methods.invokeMethod<void>('startMonitoring', arguments);
    } catch (_) {
      await _readAgain();
      rethrow;
    }
    _setRunning(true);
  }

  Future<void> stop() async {
    try {
      await methods.invokeMethod<void>('stopMonitoring');
    } catch (_) {
      await _readAgain();
      rethrow;
    }
    _stopped();
  }

  Future<bool> isMonitoring() async => await _seed() ?? await _askMonitoring();

  Future<bool> _askMonitoring() async {
    final bool runs =
        await invoke<bool>('isMonitoring', null, false, 'a bool');
    if (runs) {
      _setRunning(true);
    } else {
      _stopped();
    }
    return runs;
  }

  // The views are emptied before monitoring turns false, so that its
  // listeners find them empty.
  void _stopped() {
    meetings.clear();
    cameras.clear();
    _publishMeetings();
    _publishCameras();
    _setRunning(false);
  }

  // A defensive path: the platform never ends the stream. Should it, the
  // events that follow go unheard, so nothing is known to run until the next
  // use subscribes again and reads what runs.
  void _onPlatformDone() {
    platformEvents = null;
    _forgetWhatRuns();
  }

  void _onPlatformEvent(Object? raw) {
    final Object? type = raw is Map ? raw['type'] : null;
    if (type == 'camera_started' || type == 'camera_ended') {
      final CameraEvent? event = _parseCameraEvent(raw);
      if (event == null) {
        _reportFault(FormatException('Malformed camera event: $raw'),
            'while reading a camera event');
      } else {
        _onCameraEvent(event);
      }
      return;
    }
    final MeetingEvent? event = _parseMeetingEvent(raw);
    if (event == null) {
      _reportFault(FormatException('Malformed meeting event: $raw'),
          'while reading a meeting event');
      return;
    }
    final MeetingApp? held = meetings[event.bundleId];
    if (event.type == MeetingEventType.started) {
      meetings[event.bundleId] = event.app;
      if (held != null) {
        // A start reported again: what it says of the app now (a name
        // changed in the table since) replaces what the view held.
        _publishMeetings();
        return;
      }
    } else {
      if (held == null && seeded) {
        return;
      }
      meetings.remove(event.bundleId);
    }
    _publishMeetings();
    for (final Corvane member in _live) {
      member._meetingEvents.add(event);
    }
  }

  void _onCameraEvent(CameraEvent event) {
    final CameraApp? held = cameras[event.bundleId];
    if (event.type == CameraEventType.started) {
      cameras[event.bundleId] = event.app;
      if (held != null) {
        _publishCameras();
        return;
      }
    } else {
      if (held == null && camerasSeeded) {
        return;
      }
      cameras.remove(event.bundleId);
    }
    _publishCameras();
    for (final Corvane member in _live) {
      member._cameraEvents.add(event);
    }
  }

  void _publishMeetings() {
    final Set<MeetingApp> now = Set<MeetingApp>.unmodifiable(meetings.values);
    if (setEquals(now, meetingsView)) {
      return;
    }
    meetingsView = now;
    for (final Corvane member in _live) {
      member._activeMeetings.value = now;
    }
  }

  void _publishCameras() {
    final Set<CameraApp> now = Set<CameraApp>.unmodifiable(cameras.values);
    if (setEquals(now, camerasView)) {
      return;
    }
    camerasView = now;
    for (final Corvane member in _live) {
      member._activeCameras.value = now;
    }
  }

  void _setRunning(bool runs) {
    running = runs;
    for (final Corvane member in _live) {
      member._monitoring.value = runs;
    }
  }

  // The platform's answer when it is a T; otherwise the fault is reported
  // and the fallback answered.
  Future<T> invoke<T>(
      String method, Object? arguments, T fallback, String what) async {
    final Object? answer =
        await methods.invokeMethod<Object?>(method, arguments);
    if (answer is T) {
      return answer;
    }
    _reportFault(FormatException('$method answered $answer instead of $what'),
        'while reading the answer to $method');
    return fallback;
  }
}

const String _library = 'corvane';

// DateTime holds at most 8.64e15 milliseconds either side of 1970.
const double _maxTimestampSeconds = 8.64e12;

void _reportFault(Object exception, String context, {StackTrace? stack}) {
  FlutterError.reportError(FlutterErrorDetails(
    exception: exception,
    stack: stack,
    library: _library,
    context: ErrorDescription(context),
  ));
}

// The platform always answers a list of well-formed entries: anything else
// is reported once per answer, and the malformed entries are left out.
List<T> _parseList<T>(
    List<Object?> entries, T? Function(Object?) parse, String method) {
  final List<T> parsed = <T>[];
  final List<Object?> malformed = <Object?>[];
  for (final Object? entry in entries) {
    final T? value = parse(entry);
    if (value == null) {
      malformed.add(entry);
    } else {
      parsed.add(value);
    }
  }
  if (malformed.isNotEmpty) {
    _reportFault(
        FormatException('$method answered ${malformed.length} malformed '
            'entries, left out: $malformed'),
        'while reading the answer to $method');
  }
  return parsed;
}

MeetingApp? _parseMeetingApp(Object? raw) {
  if (raw is! Map) {
    return null;
  }
  final Object? bundleId = raw['bundleId'];
  final Object? displayName = raw['displayName'];
  if (bundleId is! String || displayName is! String) {
    return null;
  }
  return MeetingApp(bundleId: bundleId, displayName: displayName);
}

CaptureSession? _parseCaptureSession(Object? raw) {
  if (raw is! Map) {
    return null;
  }
  final Object? processId = raw['processId'];
  final Object? bundleId = raw['bundleId'];
  final CaptureSessionState? state = switch (raw['state']) {
    'inactive' => CaptureSessionState.inactive,
    'active' => CaptureSessionState.active,
    'expired' => CaptureSessionState.expired,
    _ => null,
  };
  final Object? displayName = raw['displayName'];
  final Object? playsAudio = raw['playsAudio'];
  if (processId is! int ||
      bundleId is! String ||
      state == null ||
      displayName is! String? ||
      playsAudio is! bool) {
    return null;
  }
  return CaptureSession(
    processId: processId,
    bundleId: bundleId,
    state: state,
    displayName: displayName,
    playsAudio: playsAudio,
  );
}

CameraSession? _parseCameraSession(Object? raw) {
  if (raw is! Map) {
    return null;
  }
  final Object? processId = raw['pid'];
  final Object? processName = raw['processName'];
  final Object? device = raw['device'];
  if (processId is! int || processName is! String || device is! String) {
    return null;
  }
  return CameraSession(
      processId: processId, processName: processName, device: device);
}

// Seconds since 1970 as the platform sends them, or null when they are not
// a time DateTime can hold.
DateTime? _parseTimestamp(Object? seconds) {
  if (seconds is! num ||
      !seconds.isFinite ||
      seconds.abs() > _maxTimestampSeconds) {
    return null;
  }
  return DateTime.fromMillisecondsSinceEpoch((seconds * 1000).round(),
      isUtc: true);
}

// Each entry of getActiveMeetings is the map of its meeting's start.
MeetingEvent? _parseActiveMeeting(Object? raw) {
  final MeetingEvent? event = _parseMeetingEvent(raw);
  return event?.type == MeetingEventType.started ? event : null;
}

MeetingEvent? _parseMeetingEvent(Object? raw) {
  if (raw is! Map) {
    return null;
  }
  final MeetingEventType? type = switch (raw['type']) {
    'meeting_started' => MeetingEventType.started,
    'meeting_ended' => MeetingEventType.ended,
    _ => null,
  };
  final Object? bundleId = raw['appBundleId'];
  final Object? displayName = raw['appDisplayName'];
  final DateTime? timestamp = _parseTimestamp(raw['timestamp']);
  // Events of the table's apps have no such key.
  final MeetingDetection? detectedBy = raw.containsKey('detectedBy')
      ? switch (raw['detectedBy']) {
          'twoWayAudio' => MeetingDetection.twoWayAudio,
          _ => null,
        }
      : MeetingDetection.knownApp;
  if (type == null ||
      bundleId is! String ||
      displayName is! String ||
      timestamp == null ||
      detectedBy == null) {
    return null;
  }
  return MeetingEvent(
    type: type,
    bundleId: bundleId,
    displayName: displayName,
    timestamp: timestamp,
    detectedBy: detectedBy,
  );
}

// Each entry of getActiveCameras is the map of its camera use's start.
CameraEvent? _parseActiveCamera(Object? raw) {
  final CameraEvent? event = _parseCameraEvent(raw);
  return event?.type == CameraEventType.started ? event : null;
}

CameraEvent? _parseCameraEvent(Object? raw) {
  if (raw is! Map) {
    return null;
  }
  final CameraEventType? type = switch (raw['type']) {
    'camera_started' => CameraEventType.started,
    'camera_ended' => CameraEventType.ended,
    _ => null,
  };
  final Object? bundleId = raw['appBundleId'];
  final Object? displayName = raw['appDisplayName'];
  final DateTime? timestamp = _parseTimestamp(raw['timestamp']);
  if (type == null ||
      bundleId is! String ||
      displayName is! String ||
      timestamp == null) {
    return null;
  }
  return CameraEvent(
    type: type,
    bundleId: bundleId,
    displayName: displayName,
    timestamp: timestamp,
  );
}

// A broadcast stream whose every listener is a use of the instance: adding
// one has the instance subscribe and read what runs, if it has not yet or
// if that reading failed.
class _SubscribingStream<T> extends Stream<T> {
  _SubscribingStream(this._source, this._onListen);

  final Stream<T> _source;
  final VoidCallback _onListen;

  @override
  bool get isBroadcast => true;

  @override
  StreamSubscription<T> listen(void Function(T event)? onData,
      {Function? onError, void Function()? onDone, bool? cancelOnError}) {
    final StreamSubscription<T> subscription = _source.listen(onData,
        onError: onError, onDone: onDone, cancelOnError: cancelOnError);
    _onListen();
    return subscription;
  }
}

// A ValueNotifier whose listeners need the platform's events: adding one has
// the instance subscribe and read what runs, if it has not yet or if that
// reading failed.
class _SubscribingNotifier<T> extends ValueNotifier<T> {
  _SubscribingNotifier(super.value, this._onListen);

  final VoidCallback _onListen;

  @override
  void addListener(VoidCallback listener) {
    super.addListener(listener);
    _onListen();
  }
}
