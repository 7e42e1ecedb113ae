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
  /// A known meeting app started recording.
  started,

  /// A known meeting app stopped recording.
  ended,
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

  /// The name shown to the user, such as `Zoom`.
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
  });

  /// Whether the meeting started or ended.
  final MeetingEventType type;

  /// The process image name of the app, such as `Zoom.exe`.
  final String bundleId;

  /// The app's display name, such as `Zoom`.
  final String displayName;

  /// When the platform found the change, in UTC, to the second.
  final DateTime timestamp;

  /// The app that this event is about.
  MeetingApp get app =>
      MeetingApp(bundleId: bundleId, displayName: displayName);

  @override
  bool operator ==(Object other) =>
      other is MeetingEvent &&
      other.type == type &&
      other.bundleId == bundleId &&
      other.displayName == displayName &&
      other.timestamp == timestamp;

  @override
  int get hashCode => Object.hash(type, bundleId, displayName, timestamp);

  @override
  String toString() =>
      'MeetingEvent(${type.name}, $bundleId, $displayName, $timestamp)';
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
  });

  /// The id of the process that holds the session.
  final int processId;

  /// The process image name, such as `Zoom.exe`; empty when it is unknown.
  final String bundleId;

  /// Whether the session records now.
  final CaptureSessionState state;

  /// The display name of the known meeting app with this [bundleId], or null
  /// when the name is not in the table of meeting apps.
  final String? displayName;

  /// Whether [bundleId] is in the table of meeting apps.
  bool get isMeetingApp => displayName != null;

  @override
  bool operator ==(Object other) =>
      other is CaptureSession &&
      other.processId == processId &&
      other.bundleId == bundleId &&
      other.state == state &&
      other.displayName == displayName;

  @override
  int get hashCode => Object.hash(processId, bundleId, state, displayName);

  @override
  String toString() =>
      'CaptureSession($processId, $bundleId, ${state.name}, $displayName)';
}

/// Tells a Flutter Windows or Linux app when the user is in an online
/// meeting.
///
/// The plugin watches which processes record from the microphone and reports
/// a meeting when a known meeting app (Zoom, Microsoft Teams, Google Meet in a
/// browser, ...) starts or stops recording. Use [Corvane.instance]:
///
/// ```dart
/// final corvane = Corvane.instance;
/// corvane.meetingEvents.listen((event) => debugPrint('$event'));
/// await corvane.startMonitoring(captureDevices: CaptureDevices.all);
/// ```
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
  final StreamController<MeetingEvent> _meetingEvents =
      StreamController<MeetingEvent>.broadcast();
  final ValueNotifier<Set<MeetingApp>> _activeMeetings =
      ValueNotifier<Set<MeetingApp>>(const <MeetingApp>{});
  final Map<String, MeetingApp> _active = <String, MeetingApp>{};
  StreamSubscription<dynamic>? _platformEvents;

  // Whether the next start must first ask if monitoring runs, and restart it
  // if so. True for an instance's first start: the platform keeps monitoring
  // across a hot restart, for an isolate that is gone, and would ignore the
  // new isolate's start, its options and its need to hear about the meetings
  // that run. True again after the event stream ended, when events may have
  // gone unheard.
  bool _restartIfRunning = true;
  bool _disposed = false;
  Future<void>? _disposal;

  /// Every meeting event, as a broadcast stream.
  ///
  /// Events flow only while monitoring runs; listen at any time. A listener
  /// sees only the events that arrive after it subscribed: for the meetings
  /// that run now, read [activeMeetings]. [dispose] closes the stream.
  Stream<MeetingEvent> get meetingEvents => _meetingEvents.stream;

  /// The apps in a meeting now, kept from the meeting events.
  ///
  /// A widget built late shows the state from its value without having seen
  /// the start. The set is updated before an event reaches the listeners of
  /// [meetingEvents].
  ///
  /// [stopMonitoring] empties it: the platform sends no ended events when
  /// monitoring stops, even while meetings run. A later [startMonitoring]
  /// reports each meeting that still runs as started again. It is emptied as
  /// well if the platform ends the event stream, since the events that follow
  /// are not heard until the next [startMonitoring]. [dispose] disposes it.
  ValueListenable<Set<MeetingApp>> get activeMeetings => _activeMeetings;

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
  ///
  /// [startDelay] and [endGrace] go from zero to one hour; finer than a
  /// second is kept. For a note-taking app, `CaptureDevices.all`, a start
  /// delay of 3 s and an end grace of 20 s avoid false starts and ends when
  /// an app drops and re-opens the microphone.
  ///
  /// The first call of an instance asks the platform whether monitoring
  /// already runs (it keeps running across a hot restart) and, if it does,
  /// stops it and starts it with these options, so that every meeting that
  /// runs is reported to this instance again. So does the first call after
  /// the platform ended the event stream. Any other call while monitoring
  /// runs changes nothing on the platform, not even the options: stop first
  /// to change them.
  ///
  /// Throws an [ArgumentError], and sends nothing, when [pollingInterval] is
  /// not whole seconds or is outside one second to 2^31 - 1 seconds, or when
  /// [startDelay] or [endGrace] is outside zero to one hour. Throws a
  /// [PlatformException] with the code `START_FAILED` when the platform's
  /// worker thread cannot start.
  Future<void> startMonitoring({
    Duration pollingInterval = const Duration(seconds: 5),
    CaptureDevices captureDevices = CaptureDevices.defaultDevice,
    Duration startDelay = Duration.zero,
    Duration endGrace = Duration.zero,
    bool wakeOnChange = false,
  }) async {
    _checkNotDisposed();
    final Map<String, Object> arguments = <String, Object>{
      'pollingIntervalSeconds': _pollingIntervalSeconds(pollingInterval),
      'captureDevices': captureDevices._wireName,
      'startDelaySeconds': _delaySeconds(startDelay, 'startDelay'),
      'endGraceSeconds': _delaySeconds(endGrace, 'endGrace'),
      'wakeOnChange': wakeOnChange,
    };
    // The platform drops the events that arrive while nobody listens, and the
    // first look reports the meetings that already run: the subscription
    // must be in place before the start goes out.
    _listenToPlatform();
    if (_restartIfRunning) {
      _restartIfRunning = false;
      try {
        if (await isMonitoring()) {
          await stopMonitoring();
        }
      } catch (_) {
        _restartIfRunning = true;
        rethrow;
      }
      _checkNotDisposed();
    }
    await _methods.invokeMethod<void>('startMonitoring', arguments);
  }

  /// Stops watching for meetings and empties [activeMeetings].
  ///
  /// The platform sends no ended events for the meetings that were running,
  /// and drops the events it found but had not yet delivered: after a stop
  /// the app knows of no meeting, and the next [startMonitoring] reports
  /// every meeting that still runs afresh.
  Future<void> stopMonitoring() async {
    _checkNotDisposed();
    await _methods.invokeMethod<void>('stopMonitoring');
    _active.clear();
    _publishActive();
  }

  /// Whether monitoring runs.
  Future<bool> isMonitoring() async {
    _checkNotDisposed();
    final bool? monitoring = await _methods.invokeMethod<bool>('isMonitoring');
    return _answerOr<bool>(monitoring, false, 'isMonitoring', 'a bool');
  }

  /// The table of meeting apps: the built-in ones and those added with
  /// [addCustomMeetingApp], less those removed with [removeMeetingApp].
  Future<List<MeetingApp>> getKnownMeetingApps() async {
    _checkNotDisposed();
    final List<Object?>? answer =
        await _methods.invokeListMethod<Object?>('getKnownMeetingApps');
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
    final bool? removed = await _methods.invokeMethod<bool>(
        'removeMeetingApp', <String, Object>{'bundleId': bundleId});
    return _answerOr<bool>(removed, false, 'removeMeetingApp', 'a bool');
  }

  /// The capture sessions that the platform sees right now, whether they
  /// belong to a meeting app or not: what to offer a user who looks for the
  /// name of an app to add.
  ///
  /// [captureDevices] chooses the microphones; without it, those of the
  /// monitoring that runs, or the default one when none runs.
  ///
  /// Throws a [PlatformException] with the code `AUDIO_UNAVAILABLE` when the
  /// audio service cannot be reached.
  Future<List<CaptureSession>> getCaptureSessions(
      {CaptureDevices? captureDevices}) async {
    _checkNotDisposed();
    final Map<String, Object>? arguments = captureDevices == null
        ? null
        : <String, Object>{'captureDevices': captureDevices._wireName};
    final List<Object?>? answer = await _methods.invokeListMethod<Object?>(
        'getCaptureSessions', arguments);
    return _parseList<CaptureSession>(
        answer, _parseCaptureSession, 'getCaptureSessions');
  }

  /// Ends this instance's subscription to the platform's events, closes
  /// [meetingEvents] and disposes [activeMeetings]. Monitoring goes on.
  ///
  /// For instances made with the constructor; never call it on [instance].
  /// A second call does nothing more; any other method called afterwards
  /// throws a [StateError], and events that still arrive are ignored.
  Future<void> dispose() => _disposal ??= _dispose();

  Future<void> _dispose() async {
    _disposed = true;
    final StreamSubscription<dynamic>? subscription = _platformEvents;
    _platformEvents = null;
    await subscription?.cancel();
    await _meetingEvents.close();
    _activeMeetings.dispose();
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

  void _listenToPlatform() {
    _platformEvents ??= _events.receiveBroadcastStream().listen(
      _onPlatformEvent,
      onError: (Object error, StackTrace stack) {
        _reportFault(error, 'while receiving meeting events', stack: stack);
      },
      onDone: () {
        _platformEvents = null;
        _restartIfRunning = true;
        _active.clear();
        _publishActive();
      },
    );
  }

  void _onPlatformEvent(dynamic raw) {
    if (_disposed) {
      return;
    }
    final MeetingEvent? event = _parseMeetingEvent(raw);
    if (event == null) {
      _reportFault(FormatException('Malformed meeting event: $raw'),
          'while reading a meeting event');
      return;
    }
    switch (event.type) {
      case MeetingEventType.started:
        _active[event.bundleId] = event.app;
      case MeetingEventType.ended:
        _active.remove(event.bundleId);
    }
    _publishActive();
    _meetingEvents.add(event);
  }

  void _publishActive() {
    if (_disposed) {
      return;
    }
    final Set<MeetingApp> now = Set<MeetingApp>.unmodifiable(_active.values);
    if (!setEquals(now, _activeMeetings.value)) {
      _activeMeetings.value = now;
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

  static T _answerOr<T>(T? answer, T fallback, String method, String what) {
    if (answer == null) {
      _reportFault(FormatException('$method answered null instead of $what'),
          'while reading the answer to $method');
      return fallback;
    }
    return answer;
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

  // The platform always answers a list of well-formed entries: anything else
  // is reported once per answer, and the malformed entries are left out.
  static List<T> _parseList<T>(
      List<Object?>? answer, T? Function(Object?) parse, String method) {
    final List<Object?> entries =
        _answerOr<List<Object?>>(answer, const <Object?>[], method, 'a list');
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
    if (processId is! int ||
        bundleId is! String ||
        state == null ||
        displayName is! String?) {
      return null;
    }
    return CaptureSession(
      processId: processId,
      bundleId: bundleId,
      state: state,
      displayName: displayName,
    );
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
    if (type == null ||
        bundleId is! String ||
        displayName is! String ||
        seconds is! num ||
        !seconds.isFinite ||
        seconds.abs() > _maxTimestampSeconds) {
      return null;
    }
    return MeetingEvent(
      type: type,
      bundleId: bundleId,
      displayName: displayName,
      timestamp: DateTime.fromMillisecondsSinceEpoch((seconds * 1000).round(),
          isUtc: true),
    );
  }
}
