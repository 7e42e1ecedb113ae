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

/// A meeting app: the process image name that identifies it and the name
/// shown for it.
@immutable
class MeetingApp {
  /// Creates a meeting app.
  const MeetingApp({required this.bundleId, required this.displayName});

  /// The process image name exactly as the platform reports it, case
  /// included: `Zoom.exe` on Windows (with its extension), `zoom` on Linux
  /// (the program's file name).
  final String bundleId;

  /// The name shown to the user, such as `Zoom`. For an app found by its
  /// two-way audio, the same as [bundleId].
  final String displayName;

  @override
  bool operator ==(Object other) =>
      other is MeetingApp &&
      other.bundleId == bundleId &&
      other.displayName == displayName;

  @override
  int get hashCode => Object.hash(bundleId, displayName);

  @override
  String toString() => 'MeetingApp($bundleId, $displayName)';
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

  /// When the platform found the change, in UTC, to the second.
  final DateTime timestamp;

  /// Whether the app is a known meeting app or was found by its two-way
  /// audio.
  final MeetingDetection detectedBy;

  /// The app that this event is about.
  MeetingApp get app =>
      MeetingApp(bundleId: bundleId, displayName: displayName);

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

/// Tells a Flutter Windows or Linux app when the user is in an online
/// meeting.
///
/// The plugin watches which processes record from the microphone and reports
/// a meeting when a known meeting app (Zoom, Microsoft Teams, Google Meet in a
/// browser, ...) starts or stops recording, and, with `detectCalls`, when any
/// other app records and plays audio at once. Use [Corvane.instance]:
///
/// ```dart
/// final corvane = Corvane.instance;
/// corvane.meetingEvents.listen((event) => debugPrint('$event'));
/// await corvane.startMonitoring(captureDevices: CaptureDevices.all);
/// ```
///
/// The instance subscribes to the platform's events on first use: the first
/// [startMonitoring] or [isMonitoring], or the first listener of
/// [meetingEvents], [activeMeetings] or [monitoring]. It then reads from the
/// platform whether monitoring runs and which meetings run, which matters
/// after a hot restart: the platform keeps monitoring across it.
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
  /// Apps use [instance]: the platform serves one event subscription at a
  /// time, so a second instance on the plugin's channels takes the events away
  /// from the first, and disposing it ends them for both.
  @visibleForTesting
  Corvane({
    required MethodChannel methodChannel,
    required EventChannel eventChannel,
  })  : _methods = methodChannel,
        _events = eventChannel;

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

  // DateTime holds at most 8.64e15 milliseconds either side of 1970.
  static const double _maxTimestampSeconds = 8.64e12;

  static const String _library = 'corvane';

  final MethodChannel _methods;
  final EventChannel _events;
  // Synchronous, so that a listener runs while activeMeetings still shows
  // what the event made of it, before any later event is handled.
  late final StreamController<MeetingEvent> _meetingEvents =
      StreamController<MeetingEvent>.broadcast(
          sync: true, onListen: _subscribeSoon);
  late final _SubscribingNotifier<Set<MeetingApp>> _activeMeetings =
      _SubscribingNotifier<Set<MeetingApp>>(
          const <MeetingApp>{}, _subscribeSoon);
  late final _SubscribingNotifier<bool> _monitoring =
      _SubscribingNotifier<bool>(false, _subscribeSoon);
  // The apps reported started and not ended, by bundleId. An event reaches
  // meetingEvents only when it changes this, so that each app's events
  // alternate there.
  final Map<String, MeetingApp> _active = <String, MeetingApp>{};
  StreamSubscription<dynamic>? _platformEvents;
  // Whether activeMeetings and monitoring were read from the platform since
  // the subscription began.
  bool _seeded = false;
  bool _seedQueued = false;
  // The options of the monitoring that runs, when this instance started it;
  // null when it does not run or runs with options this instance never sent.
  _MonitoringOptions? _runningOptions;
  Future<void> _lastInOrder = Future<void>.value();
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
  /// Each app's events alternate, started then ended: an event that would
  /// repeat what [activeMeetings] already holds is left out, such as the
  /// start that the platform reports again when [startMonitoring] restarts
  /// monitoring with other options. After [stopMonitoring] the app knows of no
  /// meeting, and the next start reports each meeting that still runs as
  /// started again. [dispose] closes the stream.
  Stream<MeetingEvent> get meetingEvents => _meetingEvents.stream;

  /// The apps in a meeting now.
  ///
  /// Read from the platform when the instance subscribes, then kept from the
  /// meeting events; a widget built late shows the state from its value
  /// without having seen the start. The set is updated before an event
  /// reaches the listeners of [meetingEvents].
  ///
  /// [stopMonitoring] empties it: the platform sends no ended events when
  /// monitoring stops, even while meetings run. A later [startMonitoring]
  /// reports each meeting that still runs as started again. [dispose]
  /// disposes it.
  ValueListenable<Set<MeetingApp>> get activeMeetings => _activeMeetings;

  /// Whether monitoring runs, as the platform last said: after each
  /// [startMonitoring] (false after a `START_FAILED`), [stopMonitoring] and
  /// [isMonitoring], and when the instance subscribes, which after a hot
  /// restart finds monitoring that still runs. [dispose] disposes it.
  ValueListenable<bool> get monitoring => _monitoring;

  /// Starts watching for meetings.
  ///
  /// - [pollingInterval]: the time between two looks at the capture sessions,
  ///   in whole seconds, from one second to 2^31 - 1 seconds.
  /// - [captureDevices]: which microphones to look at.
  /// - [startDelay]: how long an app must record before its start is
  ///   reported; a shorter recording is not reported at all. The event
  ///   carries the time it was first found.
  /// - [endGrace]: how long a started app must stay silent before its end is
  ///   reported; if it records again within the grace, the meeting goes on.
  ///   The event carries the time it was first missed.
  /// - [wakeOnChange]: look as soon as the audio system reports a change
  ///   instead of waiting for the interval, which stays as a safety net.
  /// - [detectCalls]: also count as in a meeting any app that records and
  ///   plays audio at once under one name (its events have
  ///   [MeetingDetection.twoWayAudio]), and count the table's browsers only
  ///   while they also play.
  /// - [ignoredApps]: names, as [MeetingApp.bundleId] has them, that are
  ///   never reported, whether in the table or found by their two-way audio.
  ///
  /// [startDelay] and [endGrace] go from zero to one hour; finer than a
  /// second is kept. For a note-taking app, `CaptureDevices.all`, a start
  /// delay of 3 s and an end grace of 20 s avoid false starts and ends when
  /// an app drops and re-opens the microphone.
  ///
  /// While monitoring runs with the same options, a call changes nothing.
  /// With other options, or with options this instance did not send (after a
  /// hot restart), it stops monitoring and starts it again with these: the
  /// meetings that still run stay in [activeMeetings], and their starts, which
  /// the platform reports again, are left out of [meetingEvents]. A meeting
  /// that the new options no longer find (on a microphone no longer watched,
  /// say) stays there too, with no ended event, until it is found again and
  /// ends or until [stopMonitoring]: the platform's new run never reported it.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [pollingInterval] is
  /// not whole seconds or is outside one second to 2^31 - 1 seconds, when
  /// [startDelay] or [endGrace] is outside zero to one hour, or when
  /// [ignoredApps] holds an empty name. Throws a [PlatformException] with the
  /// code `START_FAILED` when the platform's worker thread cannot start, or
  /// (on Windows) when neither the plugin's message window nor a thread
  /// timer can carry its events to the platform thread.
  Future<void> startMonitoring({
    Duration pollingInterval = const Duration(seconds: 5),
    CaptureDevices captureDevices = CaptureDevices.defaultDevice,
    Duration startDelay = Duration.zero,
    Duration endGrace = Duration.zero,
    bool wakeOnChange = true,
    bool detectCalls = false,
    Set<String> ignoredApps = const <String>{},
  }) async {
    _checkNotDisposed();
    final _MonitoringOptions options = _MonitoringOptions(
      pollingIntervalSeconds: _pollingIntervalSeconds(pollingInterval),
      captureDevices: captureDevices._wireName,
      startDelaySeconds: _delaySeconds(startDelay, 'startDelay'),
      endGraceSeconds: _delaySeconds(endGrace, 'endGrace'),
      wakeOnChange: wakeOnChange,
      detectCalls: detectCalls,
      ignoredApps: _ignoredAppNames(ignoredApps),
    );
    // The platform drops the events that arrive while nobody listens, and the
    // first look reports the meetings that already run: the subscription
    // must be in place before the start goes out.
    _listenToPlatform();
    await _inOrder(() => _start(options));
  }

  Future<void> _start(_MonitoringOptions options) async {
    _checkNotDisposed();
    await _seed();
    _checkNotDisposed();
    final bool restart = _monitoring.value && options != _runningOptions;
    if (restart) {
      // activeMeetings keeps the meetings that run: the new run reports them
      // started again, and those starts are left out of meetingEvents.
      await _methods.invokeMethod<void>('stopMonitoring');
      _runningOptions = null;
      _checkNotDisposed();
    }
    try {
      await _methods.invokeMethod<void>(
          'startMonitoring', options.toArguments());
    } on PlatformException catch (error) {
      if (restart || error.code == 'START_FAILED') {
        _stopped();
      }
      rethrow;
    }
    _runningOptions = options;
    _setMonitoring(true);
  }

  /// Stops watching for meetings and empties [activeMeetings].
  ///
  /// The platform sends no ended events for the meetings that were running,
  /// and drops the events it found but had not yet delivered: after a stop
  /// the app knows of no meeting, and the next [startMonitoring] reports
  /// every meeting that still runs afresh.
  Future<void> stopMonitoring() async {
    _checkNotDisposed();
    await _inOrder(() async {
      _checkNotDisposed();
      await _methods.invokeMethod<void>('stopMonitoring');
      _stopped();
    });
  }

  /// Whether monitoring runs; [monitoring] follows the answer.
  Future<bool> isMonitoring() async {
    _checkNotDisposed();
    _listenToPlatform();
    return _inOrder(() async {
      _checkNotDisposed();
      return await _seed() ?? await _askMonitoring();
    });
  }

  /// The table of meeting apps: the built-in ones and those added with
  /// [addCustomMeetingApp], less those removed with [removeMeetingApp].
  Future<List<MeetingApp>> getKnownMeetingApps() async {
    _checkNotDisposed();
    final List<Object?> answer = await _invoke<List<Object?>>(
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
  /// Throws an [ArgumentError], and sends nothing, when [bundleId] is empty:
  /// the empty name stands for every process whose name cannot be read.
  Future<void> addCustomMeetingApp(String bundleId, String displayName) async {
    _checkNotDisposed();
    _checkBundleId(bundleId);
    await _methods.invokeMethod<void>('addCustomMeetingApp', <String, Object>{
      'bundleId': bundleId,
      'displayName': displayName,
    });
  }

  /// Removes an app from the table of meeting apps, built-in ones included.
  ///
  /// Answers true when [bundleId] was in the table and is now removed. If the
  /// app is in a meeting, its ended event follows with the next look. A later
  /// [addCustomMeetingApp] brings it back.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [bundleId] is empty.
  Future<bool> removeMeetingApp(String bundleId) async {
    _checkNotDisposed();
    _checkBundleId(bundleId);
    return _invoke<bool>('removeMeetingApp',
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
    final List<Object?> answer = await _invoke<List<Object?>>(
        'getCaptureSessions', arguments, const <Object?>[], 'a list');
    return _parseList<CaptureSession>(
        answer, _parseCaptureSession, 'getCaptureSessions');
  }

  /// Ends this instance's subscription to the platform's events, closes
  /// [meetingEvents] and disposes [activeMeetings] and [monitoring].
  /// Monitoring goes on.
  ///
  /// For instances made with the constructor; never call it on [instance].
  /// The subscription ends at once, so nothing the platform sends afterwards
  /// reaches the instance; a call to the platform already under way completes.
  /// A second call does nothing more; any other method called afterwards
  /// throws a [StateError]. It does not wait for a paused listener of
  /// [meetingEvents], which gets its done event when it resumes.
  Future<void> dispose() => _disposal ??= _dispose();

  Future<void> _dispose() async {
    _disposed = true;
    final StreamSubscription<dynamic>? subscription = _platformEvents;
    _platformEvents = null;
    // Awaited before anything is closed, so that a dispose called from a
    // listener closes nothing while that listener is being called.
    await subscription?.cancel();
    unawaited(_meetingEvents.close());
    _activeMeetings.dispose();
    _monitoring.dispose();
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
  }

  // Runs the calls that start, stop or ask about monitoring one after
  // another, each after the one before has its answer, whether it failed or
  // not.
  Future<T> _inOrder<T>(Future<T> Function() next) {
    final Future<T> result = _lastInOrder.then((_) => next());
    _lastInOrder = result.then<void>((_) {}, onError: (Object _) {});
    return result;
  }

  void _listenToPlatform() {
    _platformEvents ??= _events.receiveBroadcastStream().listen(
      _onPlatformEvent,
      onError: (Object error, StackTrace stack) {
        _reportFault(error, 'while receiving meeting events', stack: stack);
      },
      onDone: _onPlatformDone,
    );
  }

  // A defensive path: the platform never ends the stream. Should it, the
  // events that follow go unheard, so nothing is known to run until the next
  // use subscribes again and reads what runs.
  void _onPlatformDone() {
    _platformEvents = null;
    _seeded = false;
    _active.clear();
    _publishActive();
  }

  // For the first listener of meetingEvents, activeMeetings or monitoring,
  // which cannot wait for an answer: failures are reported, not thrown. A
  // platform without the plugin is not reported again here: Flutter has
  // already reported the event channel's failed listen.
  void _subscribeSoon() {
    if (_disposed || _seeded || _seedQueued) {
      return;
    }
    _listenToPlatform();
    _seedQueued = true;
    unawaited(_inOrder<bool?>(_seed).then<void>((_) {
      _seedQueued = false;
    }, onError: (Object error, StackTrace stack) {
      _seedQueued = false;
      if (!_disposed && error is! MissingPluginException) {
        _reportFault(error, 'while reading the meetings that run',
            stack: stack);
      }
    }));
  }

  // Once per subscription: reads whether monitoring runs and which meetings
  // run. Answers whether monitoring runs when it asked, null when it had
  // asked before.
  //
  // The platform answers getActiveMeetings after every event it sent before
  // the call, and sends the events found later after the answer. The events
  // that arrive meanwhile are handled as usual (the one that Flutter's
  // channel buffer kept while no isolate listened, after a hot restart,
  // among them), and the answer, which holds what they did, then replaces
  // activeMeetings without an event of its own.
  Future<bool?> _seed() async {
    _checkNotDisposed();
    if (_seeded) {
      return null;
    }
    _listenToPlatform();
    final StreamSubscription<dynamic>? subscription = _platformEvents;
    final bool running = await _askMonitoring();
    _checkNotDisposed();
    final List<Object?> answer = await _invoke<List<Object?>>(
        'getActiveMeetings', null, const <Object?>[], 'a list');
    final List<MeetingEvent> meetings = _parseList<MeetingEvent>(
        answer, _parseActiveMeeting, 'getActiveMeetings');
    if (!identical(subscription, _platformEvents)) {
      return running;
    }
    _seeded = true;
    _active
      ..clear()
      ..addEntries(meetings.map(
          (MeetingEvent m) => MapEntry<String, MeetingApp>(m.bundleId, m.app)));
    _publishActive();
    return running;
  }

  Future<bool> _askMonitoring() async {
    final bool running =
        await _invoke<bool>('isMonitoring', null, false, 'a bool');
    if (running) {
      _setMonitoring(true);
    } else {
      _stopped();
    }
    return running;
  }

  void _stopped() {
    _runningOptions = null;
    _setMonitoring(false);
    _active.clear();
    _publishActive();
  }

  void _onPlatformEvent(Object? raw) {
    final MeetingEvent? event = _parseMeetingEvent(raw);
    if (event == null) {
      _reportFault(FormatException('Malformed meeting event: $raw'),
          'while reading a meeting event');
      return;
    }
    final bool started = event.type == MeetingEventType.started;
    if (started == _active.containsKey(event.bundleId)) {
      return;
    }
    if (started) {
      _active[event.bundleId] = event.app;
    } else {
      _active.remove(event.bundleId);
    }
    _publishActive();
    _meetingEvents.add(event);
  }

  // After dispose, calls that were under way still complete: they leave the
  // disposed notifiers alone.
  void _publishActive() {
    if (_disposed) {
      return;
    }
    final Set<MeetingApp> now = Set<MeetingApp>.unmodifiable(_active.values);
    if (!setEquals(now, _activeMeetings.value)) {
      _activeMeetings.value = now;
    }
  }

  void _setMonitoring(bool running) {
    if (!_disposed) {
      _monitoring.value = running;
    }
  }

  static void _reportFault(Object exception, String context,
      {StackTrace? stack}) {
    FlutterError.reportError(FlutterErrorDetails(
      exception: exception,
      stack: stack,
      library: _library,
      context: ErrorDescription(context),
    ));
  }

  // The platform's answer when it is a T; otherwise the fault is reported
  // and the fallback answered.
  Future<T> _invoke<T>(
      String method, Object? arguments, T fallback, String what) async {
    final Object? answer =
        await _methods.invokeMethod<Object?>(method, arguments);
    if (answer is T) {
      return answer;
    }
    _reportFault(FormatException('$method answered $answer instead of $what'),
        'while reading the answer to $method');
    return fallback;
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

  // Sorted, so that the same set always sends the same list and compares
  // equal to itself however it was built.
  static List<String> _ignoredAppNames(Set<String> names) {
    if (names.contains('')) {
      throw ArgumentError.value(
          names, 'ignoredApps', 'must not hold an empty name');
    }
    return List<String>.unmodifiable(names.toList()..sort());
  }

  // The platform always answers a list of well-formed entries: anything else
  // is reported once per answer, and the malformed entries are left out.
  static List<T> _parseList<T>(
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

  static MeetingApp? _parseMeetingApp(Object? raw) {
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

  static CaptureSession? _parseCaptureSession(Object? raw) {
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

  // Each entry of getActiveMeetings is the map of its meeting's start.
  static MeetingEvent? _parseActiveMeeting(Object? raw) {
    final MeetingEvent? event = _parseMeetingEvent(raw);
    return event?.type == MeetingEventType.started ? event : null;
  }

  static MeetingEvent? _parseMeetingEvent(Object? raw) {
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
    final Object? seconds = raw['timestamp'];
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
        seconds is! num ||
        !seconds.isFinite ||
        seconds.abs() > _maxTimestampSeconds ||
        detectedBy == null) {
      return null;
    }
    return MeetingEvent(
      type: type,
      bundleId: bundleId,
      displayName: displayName,
      timestamp: DateTime.fromMillisecondsSinceEpoch((seconds * 1000).round(),
          isUtc: true),
      detectedBy: detectedBy,
    );
  }
}

// The options of a start, as they go out. Two starts with equal options ask
// for the same monitoring.
@immutable
class _MonitoringOptions {
  const _MonitoringOptions({
    required this.pollingIntervalSeconds,
    required this.captureDevices,
    required this.startDelaySeconds,
    required this.endGraceSeconds,
    required this.wakeOnChange,
    required this.detectCalls,
    required this.ignoredApps,
  });

  final int pollingIntervalSeconds;
  final String captureDevices;
  final num startDelaySeconds;
  final num endGraceSeconds;
  final bool wakeOnChange;
  final bool detectCalls;
  final List<String> ignoredApps;

  // The two later keys go only when they differ from their defaults, so that
  // a start with the defaults sends what it always sent.
  Map<String, Object> toArguments() => <String, Object>{
        'pollingIntervalSeconds': pollingIntervalSeconds,
        'captureDevices': captureDevices,
        'startDelaySeconds': startDelaySeconds,
        'endGraceSeconds': endGraceSeconds,
        'wakeOnChange': wakeOnChange,
        if (detectCalls) 'detectCalls': true,
        if (ignoredApps.isNotEmpty) 'ignoredApps': ignoredApps,
      };

  @override
  bool operator ==(Object other) =>
      other is _MonitoringOptions &&
      other.pollingIntervalSeconds == pollingIntervalSeconds &&
      other.captureDevices == captureDevices &&
      other.startDelaySeconds == startDelaySeconds &&
      other.endGraceSeconds == endGraceSeconds &&
      other.wakeOnChange == wakeOnChange &&
      other.detectCalls == detectCalls &&
      listEquals(other.ignoredApps, ignoredApps);

  @override
  int get hashCode => Object.hash(
      pollingIntervalSeconds,
      captureDevices,
      startDelaySeconds,
      endGraceSeconds,
      wakeOnChange,
      detectCalls,
      Object.hashAll(ignoredApps));
}

// A ValueNotifier whose listeners need the platform's events: adding one has
// the instance subscribe, if it has not yet.
class _SubscribingNotifier<T> extends ValueNotifier<T> {
  _SubscribingNotifier(T value, this._onListen) : super(value);

  final VoidCallback _onListen;

  @override
  void addListener(VoidCallback listener) {
    super.addListener(listener);
    _onListen();
  }
}
