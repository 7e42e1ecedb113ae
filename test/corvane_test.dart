import 'dart:async';

import 'package:corvane/corvane.dart';
import 'package:flutter/foundation.dart';
import 'package:flutter/services.dart';
import 'package:flutter_test/flutter_test.dart';

const MethodChannel methods = MethodChannel('test/corvane');
const EventChannel events = EventChannel('test/meeting_events');

// The event channel's "listen" and "cancel" are method calls on its name.
const MethodChannel eventControl = MethodChannel('test/meeting_events');

const MeetingApp zoom = MeetingApp(bundleId: 'Zoom.exe', displayName: 'Zoom');
const MeetingApp teams = MeetingApp(
    bundleId: 'ms-teams_modulehost.exe', displayName: 'Microsoft Teams');
// An app outside the table, found by its two-way audio.
const MeetingApp signal =
    MeetingApp(bundleId: 'Signal.exe', displayName: 'Signal.exe');
// As activeMeetings holds it while its call runs.
const MeetingApp signalCall = MeetingApp(
    bundleId: 'Signal.exe',
    displayName: 'Signal.exe',
    detectedBy: MeetingDetection.twoWayAudio);

const CameraApp zoomCamera =
    CameraApp(bundleId: 'Zoom.exe', displayName: 'Zoom');
const CameraApp obsCamera =
    CameraApp(bundleId: 'obs64.exe', displayName: 'obs64.exe');

final DateTime meetingTime = DateTime.utc(2026, 12, 23, 9, 30, 4);

TestDefaultBinaryMessenger get messenger =>
    TestDefaultBinaryMessengerBinding.instance.defaultBinaryMessenger;

Map<String, Object?> eventMap(String type, MeetingApp app,
        {String? detectedBy}) =>
    <String, Object?>{
      'type': type,
      'appBundleId': app.bundleId,
      'appDisplayName': app.displayName,
      'timestamp': meetingTime.millisecondsSinceEpoch / 1000,
      if (detectedBy != null) 'detectedBy': detectedBy,
    };

MeetingEvent meetingEvent(MeetingEventType type, MeetingApp app,
        {MeetingDetection detectedBy = MeetingDetection.knownApp}) =>
    MeetingEvent(
      type: type,
      bundleId: app.bundleId,
      displayName: app.displayName,
      timestamp: meetingTime,
      detectedBy: detectedBy,
    );

Map<String, Object?> cameraMap(String type, CameraApp app) =>
    <String, Object?>{
      'type': type,
      'appBundleId': app.bundleId,
      'appDisplayName': app.displayName,
      'timestamp': meetingTime.millisecondsSinceEpoch / 1000,
    };

CameraEvent cameraEvent(CameraEventType type, CameraApp app) => CameraEvent(
      type: type,
      bundleId: app.bundleId,
      displayName: app.displayName,
      timestamp: meetingTime,
    );

// Hands one message to the handler that the library set on the event
// channel, as the platform's events reach it while it listens, then lets it
// reach the library's listeners. The test messenger drops a message that
// finds no handler: for one sent while nobody listens, see pushUnheard.
Future<void> sendEnvelope(ByteData envelope) async {
  await messenger.handlePlatformMessage(
      events.name, envelope, (ByteData? reply) {});
  await settle();
}

Future<void> sendEvent(Object? event) =>
    sendEnvelope(events.codec.encodeSuccessEnvelope(event));

// An empty message on an event channel ends its stream.
Future<void> endEventStream() async {
  await messenger.handlePlatformMessage(
      events.name, null, (ByteData? reply) {});
  await settle();
}

// The mocked platform answers within microtasks: after this, every call made
// so far has its answer.
Future<void> settle() => Future<void>.delayed(Duration.zero);

// An event that the platform sends while no handler is set on the event
// channel, on the engine's path: Flutter's channel buffer keeps it (the
// newest one) and hands it to the next handler set on the channel.
void pushUnheard(Object? event) {
  ServicesBinding.instance.channelBuffers.push(events.name,
      events.codec.encodeSuccessEnvelope(event), (ByteData? reply) {});
}

// How long a test waits for what a call held back lets through, so that a
// hang fails fast.
const Duration deadline = Duration(seconds: 5);

// Waits, up to the deadline, for what happens at a moment the test does not
// control: Flutter does not say when its channel buffer hands over.
Future<void> waitUntil(bool Function() done, String what) async {
  final Stopwatch waited = Stopwatch()..start();
  while (!done()) {
    if (waited.elapsed > deadline) {
      fail('waited $deadline for $what');
    }
    await settle();
  }
}

// Takes what Flutter's channel buffer holds for the event channel, which a
// handler set here receives. Only for when the library has no handler on
// the channel.
Future<List<ByteData?>> takeBuffered({bool expectOne = false}) async {
  final List<ByteData?> taken = <ByteData?>[];
  messenger.setMessageHandler(events.name, (ByteData? message) async {
    taken.add(message);
    return null;
  });
  if (expectOne) {
    await waitUntil(() => taken.isNotEmpty, 'the buffered message');
  }
  await settle();
  messenger.setMessageHandler(events.name, null);
  return taken;
}

List<String> methodsOf(List<MethodCall> calls) =>
    calls.map((MethodCall call) => call.method).toList();

// What goes out when an instance first needs the platform's events.
const List<String> subscribes = <String>[
  'listen',
  'isMonitoring',
  'getActiveMeetings',
];

// And when it first needs them with the camera.
const List<String> subscribesWithCameras = <String>[
  ...subscribes,
  'getActiveCameras',
];

// The arguments of the default startMonitoring.
const Map<String, Object> defaultStart = <String, Object>{
  'pollingIntervalSeconds': 5,
  'captureDevices': 'default',
  'startDelaySeconds': 0,
  'endGraceSeconds': 0,
  'wakeOnChange': true,
};

const PlatformException outOfMemory =
    PlatformException(code: 'INTERNAL_ERROR', message: 'std::bad_alloc');
const PlatformException startFailed = PlatformException(
    code: 'START_FAILED',
    message: 'The monitoring thread could not be started');

// A test's description, what it does, and the argument map it must send.
typedef StartCase = (
  String,
  Future<void> Function(Corvane),
  Map<String, Object>,
);

// The method name, the call, the arguments it must send, the platform's
// answer, and the typed answer.
typedef MethodCase = (
  String,
  Future<Object?> Function(Corvane),
  Object?,
  Object?,
  Object?,
);

// Every method of the library but dispose, each called once.
final List<(String, Future<Object?> Function(Corvane))> everyMethod =
    <(String, Future<Object?> Function(Corvane))>[
  ('startMonitoring', (Corvane c) => c.startMonitoring()),
  ('stopMonitoring', (Corvane c) => c.stopMonitoring()),
  ('isMonitoring', (Corvane c) => c.isMonitoring()),
  ('getKnownMeetingApps', (Corvane c) => c.getKnownMeetingApps()),
  (
    'addCustomMeetingApp',
    (Corvane c) => c.addCustomMeetingApp('Jitsi Meet.exe', 'Jitsi Meet'),
  ),
  ('removeMeetingApp', (Corvane c) => c.removeMeetingApp('chrome.exe')),
  ('getCaptureSessions', (Corvane c) => c.getCaptureSessions()),
  ('getCameraSessions', (Corvane c) => c.getCameraSessions()),
];

// 3 == 3.0 in Dart, so a plain comparison cannot tell an int from a double.
Matcher anInt(int value) => allOf(isA<int>(), equals(value));
Matcher aDouble(double value) => allOf(isA<double>(), equals(value));

// An error that the library reported through FlutterError.reportError.
Matcher corvaneReport(Matcher exception) => isA<FlutterErrorDetails>()
    .having((FlutterErrorDetails d) => d.library, 'library', 'corvane')
    .having((FlutterErrorDetails d) => d.exception, 'exception', exception);

Matcher aFormatException(String text) => isA<FormatException>().having(
    (FormatException e) => e.message, 'message', contains(text));

TypeMatcher<PlatformException> aPlatformException(String code) =>
    isA<PlatformException>()
        .having((PlatformException e) => e.code, 'code', code);

void main() {
  TestWidgetsFlutterBinding.ensureInitialized();

  late Corvane corvane;
  // The calls of both channels, in the order they went out.
  late List<MethodCall> calls;
  // The platform's answer to each method call, or a Future of it.
  late FutureOr<Object?> Function(MethodCall call) answer;
  // Whether the platform monitors, as its answers to the calls make it.
  late bool monitoring;
  // The meetings, and the apps on camera, that the platform reports as
  // running while it monitors.
  late List<Object?> activeNow;
  late List<Object?> camerasNow;
  late List<FlutterErrorDetails> reported;
  FlutterExceptionHandler? previousOnError;

  // Answers as the platform does when nothing fails.
  Object? platform(MethodCall call) {
    switch (call.method) {
      case 'startMonitoring':
        monitoring = true;
      case 'stopMonitoring':
        monitoring = false;
      case 'isMonitoring':
        return monitoring;
      case 'getActiveMeetings':
        return monitoring ? activeNow : <Object?>[];
      case 'getActiveCameras':
        return monitoring ? camerasNow : <Object?>[];
      case 'removeMeetingApp':
        return false;
      case 'getKnownMeetingApps':
      case 'getCaptureSessions':
      case 'getCameraSessions':
        return <Object?>[];
    }
    return null;
  }

  // The errors reported so far, which the test then expects.
  List<FlutterErrorDetails> takeReported() {
    final List<FlutterErrorDetails> taken =
        List<FlutterErrorDetails>.of(reported);
    reported.clear();
    return taken;
  }

  setUp(() {
    calls = <MethodCall>[];
    monitoring = false;
    activeNow = <Object?>[];
    camerasNow = <Object?>[];
    answer = platform;
    reported = <FlutterErrorDetails>[];
    previousOnError = FlutterError.onError;
    FlutterError.onError = reported.add;
    messenger.setMockMethodCallHandler(methods, (MethodCall call) {
      calls.add(call);
      return Future<Object?>.sync(() => answer(call));
    });
    messenger.setMockMethodCallHandler(eventControl, (MethodCall call) async {
      calls.add(call);
      return null;
    });
    corvane = Corvane(methodChannel: methods, eventChannel: events);
  });

  tearDown(() async {
    await corvane.dispose();
    // Nothing a test sent unheard may reach the next test's first listener.
    await takeBuffered();
    messenger.setMockMethodCallHandler(methods, null);
    messenger.setMockMethodCallHandler(eventControl, null);
    FlutterError.onError = previousOnError;
    expect(reported, isEmpty, reason: 'errors reported that no test expects');
  });

  group('startMonitoring', () {
    final List<StartCase> sent = <StartCase>[
      (
        'the defaults',
        (Corvane c) => c.startMonitoring(),
        <String, Object>{
          'pollingIntervalSeconds': anInt(5),
          'captureDevices': 'default',
          'startDelaySeconds': anInt(0),
          'endGraceSeconds': anInt(0),
          'wakeOnChange': true,
        },
      ),
      (
        'every option in whole seconds',
        (Corvane c) => c.startMonitoring(
              pollingInterval: const Duration(minutes: 1),
              captureDevices: CaptureDevices.all,
              startDelay: const Duration(seconds: 3),
              endGrace: const Duration(seconds: 20),
              wakeOnChange: false,
              detectCalls: true,
              ignoredApps: <String>{'spotify', 'obs'},
              detectCamera: true,
            ),
        <String, Object>{
          'pollingIntervalSeconds': anInt(60),
          'captureDevices': 'all',
          'startDelaySeconds': anInt(3),
          'endGraceSeconds': anInt(20),
          'wakeOnChange': false,
          'detectCalls': true,
          'ignoredApps': <String>['obs', 'spotify'],
          'detectCamera': true,
        },
      ),
      (
        'detectCalls alone',
        (Corvane c) => c.startMonitoring(detectCalls: true),
        <String, Object>{...defaultStart, 'detectCalls': true},
      ),
      (
        'ignoredApps alone',
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{'Zoom.exe'}),
        <String, Object>{
          ...defaultStart,
          'ignoredApps': <String>['Zoom.exe'],
        },
      ),
      (
        'detectCamera alone',
        (Corvane c) => c.startMonitoring(detectCamera: true),
        <String, Object>{...defaultStart, 'detectCamera': true},
      ),
      (
        'the defaults of detectCalls, ignoredApps and detectCamera as no keys',
        (Corvane c) => c.startMonitoring(
            detectCalls: false,
            ignoredApps: const <String>{},
            detectCamera: false),
        defaultStart,
      ),
      (
        'fractions of a second as doubles',
        (Corvane c) => c.startMonitoring(
              startDelay: const Duration(milliseconds: 2500),
              endGrace: const Duration(microseconds: 3599999999),
            ),
        <String, Object>{
          ...defaultStart,
          'startDelaySeconds': aDouble(2.5),
          'endGraceSeconds': aDouble(3599.999999),
        },
      ),
      (
        'the shortest interval and the longest delays',
        (Corvane c) => c.startMonitoring(
              pollingInterval: const Duration(seconds: 1),
              startDelay: const Duration(hours: 1),
              endGrace: const Duration(hours: 1),
            ),
        <String, Object>{
          ...defaultStart,
          'pollingIntervalSeconds': anInt(1),
          'startDelaySeconds': anInt(3600),
          'endGraceSeconds': anInt(3600),
        },
      ),
      (
        'the longest interval',
        (Corvane c) => c.startMonitoring(
            pollingInterval: const Duration(seconds: 0x7FFFFFFF)),
        <String, Object>{
          ...defaultStart,
          'pollingIntervalSeconds': anInt(0x7FFFFFFF),
        },
      ),
    ];
    for (final (name, start, arguments) in sent) {
      test('sends $name', () async {
        await start(corvane);
        expect(calls.last.method, 'startMonitoring');
        expect(calls.last.arguments, arguments);
      });
    }

    test('listens and reads what runs once, before the first start goes out',
        () async {
      await corvane.startMonitoring();
      await corvane.startMonitoring();
      await corvane.stopMonitoring();
      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>[
        ...subscribes,
        'startMonitoring',
        'startMonitoring',
        'stopMonitoring',
        'startMonitoring',
      ]);
    });

    test('with the camera, also reads the apps on camera before it goes out',
        () async {
      await corvane.startMonitoring(detectCamera: true);
      await corvane.startMonitoring(detectCamera: true);
      expect(methodsOf(calls), <String>[
        ...subscribesWithCameras,
        'startMonitoring',
        'startMonitoring',
      ]);
    });

    test('Corvane.instance is on the plugin channels', () async {
      final List<String> seen = <String>[];
      for (final String name in <String>[
        'dev.corvane/corvane',
        'dev.corvane/meeting_events',
      ]) {
        messenger.setMockMethodCallHandler(MethodChannel(name),
            (MethodCall call) async {
          seen.add('$name ${call.method}');
          return switch (call.method) {
            'isMonitoring' => false,
            'getActiveMeetings' => <Object?>[],
            _ => null,
          };
        });
        addTearDown(() =>
            messenger.setMockMethodCallHandler(MethodChannel(name), null));
      }
      await Corvane.instance.startMonitoring();
      // The instance is never disposed: the platform ends its stream, so
      // that it is not left subscribed for the tests that follow.
      await messenger.handlePlatformMessage(
          'dev.corvane/meeting_events', null, (ByteData? reply) {});
      await settle();
      expect(seen, <String>[
        'dev.corvane/meeting_events listen',
        'dev.corvane/corvane isMonitoring',
        'dev.corvane/corvane getActiveMeetings',
        'dev.corvane/corvane startMonitoring',
        'dev.corvane/meeting_events cancel',
      ]);
    });
  });

  group('calls that start, stop or ask about monitoring', () {
    // What the app calls without waiting in between, what must go out, and
    // whether the platform then monitors.
    final List<(String, Future<void> Function(Corvane), List<String>, bool)>
        orders = <(String, Future<void> Function(Corvane), List<String>,
            bool)>[
      (
        'a stop right after a start',
        (Corvane c) async {
          final Future<void> started = c.startMonitoring();
          await c.stopMonitoring();
          await started;
        },
        <String>[...subscribes, 'startMonitoring', 'stopMonitoring'],
        false,
      ),
      (
        'a start right after a stop',
        (Corvane c) async {
          final Future<void> stopped = c.stopMonitoring();
          await c.startMonitoring();
          await stopped;
        },
        <String>[
          'listen',
          'stopMonitoring',
          'isMonitoring',
          'getActiveMeetings',
          'startMonitoring',
        ],
        true,
      ),
      (
        'a start with other options right after a start',
        (Corvane c) async {
          final Future<void> started = c.startMonitoring();
          await c.startMonitoring(detectCalls: true);
          await started;
        },
        <String>[...subscribes, 'startMonitoring', 'startMonitoring'],
        true,
      ),
      (
        'a question right after a start',
        (Corvane c) async {
          final Future<void> started = c.startMonitoring();
          expect(await c.isMonitoring(), isTrue);
          await started;
        },
        <String>[...subscribes, 'startMonitoring', 'isMonitoring'],
        true,
      ),
    ];
    for (final (name, made, sentInOrder, monitors) in orders) {
      test('go out in the order made: $name', () async {
        await made(corvane);
        expect(methodsOf(calls), sentInOrder);
        expect(monitoring, monitors);
        expect(corvane.monitoring.value, monitors);
      });
    }
  });

  group('a start while monitoring runs', () {
    const Set<String> ignored = <String>{'obs', 'spotify'};
    const Map<String, Object> running = <String, Object>{
      ...defaultStart,
      'ignoredApps': <String>['obs', 'spotify'],
    };
    final List<(String, Future<void> Function(Corvane), Map<String, Object>)>
        again = <(String, Future<void> Function(Corvane), Map<String, Object>)>[
      (
        'the same options',
        (Corvane c) => c.startMonitoring(ignoredApps: ignored),
        running,
      ),
      (
        'the same ignoredApps built in another order',
        (Corvane c) =>
            c.startMonitoring(ignoredApps: <String>{'spotify', 'obs'}),
        running,
      ),
      (
        'another interval',
        (Corvane c) => c.startMonitoring(
            pollingInterval: const Duration(seconds: 6), ignoredApps: ignored),
        <String, Object>{...running, 'pollingIntervalSeconds': 6},
      ),
      (
        'wake on change off',
        (Corvane c) =>
            c.startMonitoring(wakeOnChange: false, ignoredApps: ignored),
        <String, Object>{...running, 'wakeOnChange': false},
      ),
      (
        'detectCalls',
        (Corvane c) =>
            c.startMonitoring(detectCalls: true, ignoredApps: ignored),
        <String, Object>{...running, 'detectCalls': true},
      ),
      (
        'other ignoredApps',
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{'obs'}),
        <String, Object>{
          ...defaultStart,
          'ignoredApps': <String>['obs'],
        },
      ),
    ];
    for (final (name, start, arguments) in again) {
      test('with $name goes out alone, with no stop before it', () async {
        await corvane.startMonitoring(ignoredApps: ignored);
        int changes = 0;
        corvane.monitoring.addListener(() => changes++);
        calls.clear();
        await start(corvane);
        expect(methodsOf(calls), <String>['startMonitoring']);
        expect(calls.single.arguments, arguments);
        expect(monitoring, isTrue);
        expect(changes, 0, reason: 'monitoring never reads false meanwhile');
      });
    }

    // What runs under the first start, the app found and how, and the start
    // with the options that no longer find it, with what that sends.
    final List<
        (
          String,
          Future<void> Function(Corvane),
          MeetingApp,
          String?,
          Future<void> Function(Corvane),
          Map<String, Object>,
        )> narrowing = <(
      String,
      Future<void> Function(Corvane),
      MeetingApp,
      String?,
      Future<void> Function(Corvane),
      Map<String, Object>,
    )>[
      (
        'newly ignores an app in a meeting',
        (Corvane c) => c.startMonitoring(),
        zoom,
        null,
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{'Zoom.exe'}),
        <String, Object>{
          ...defaultStart,
          'ignoredApps': <String>['Zoom.exe'],
        },
      ),
      (
        'turns detectCalls off under a two-way call',
        (Corvane c) => c.startMonitoring(detectCalls: true),
        signal,
        'twoWayAudio',
        (Corvane c) => c.startMonitoring(),
        defaultStart,
      ),
      (
        'narrows the devices under a meeting',
        (Corvane c) => c.startMonitoring(captureDevices: CaptureDevices.all),
        zoom,
        null,
        (Corvane c) => c.startMonitoring(),
        defaultStart,
      ),
    ];
    for (final (name, first, app, detectedBy, second, arguments)
        in narrowing) {
      test('that $name keeps it until the platform ends it, then lets it go',
          () async {
        final MeetingDetection detection = detectedBy == null
            ? MeetingDetection.knownApp
            : MeetingDetection.twoWayAudio;
        final List<MeetingEvent> received = <MeetingEvent>[];
        corvane.meetingEvents.listen(received.add);
        await first(corvane);
        await sendEvent(
            eventMap('meeting_started', app, detectedBy: detectedBy));
        calls.clear();

        await second(corvane);
        expect(methodsOf(calls), <String>['startMonitoring']);
        expect(calls.single.arguments, arguments);
        expect(corvane.activeMeetings.value, hasLength(1));

        // The platform's first look under the new options.
        await sendEvent(eventMap('meeting_ended', app, detectedBy: detectedBy));
        expect(received, <MeetingEvent>[
          meetingEvent(MeetingEventType.started, app, detectedBy: detection),
          meetingEvent(MeetingEventType.ended, app, detectedBy: detection),
        ]);
        expect(corvane.activeMeetings.value, isEmpty);
        expect(corvane.monitoring.value, isTrue);
      });
    }
  });

  group('what already runs', () {
    // After a hot restart the platform still monitors, for the isolate that
    // is gone; each first use of a new instance finds what runs.
    final List<(String, Future<void> Function(Corvane), List<String>)>
        firstUses = <(String, Future<void> Function(Corvane), List<String>)>[
      (
        'startMonitoring, whose options the platform applies in place',
        (Corvane c) => c.startMonitoring(),
        <String>[...subscribes, 'startMonitoring'],
      ),
      (
        'isMonitoring',
        (Corvane c) async {
          expect(await c.isMonitoring(), isTrue);
        },
        subscribes,
      ),
      (
        'the first listener of meetingEvents',
        (Corvane c) async {
          c.meetingEvents.listen(null);
        },
        subscribes,
      ),
      (
        'the first listener of activeMeetings',
        (Corvane c) async {
          c.activeMeetings.addListener(() {});
        },
        subscribes,
      ),
      (
        'the first listener of monitoring',
        (Corvane c) async {
          c.monitoring.addListener(() {});
        },
        subscribes,
      ),
    ];
    for (final (name, use, sent) in firstUses) {
      test('is read by $name, once', () async {
        monitoring = true;
        activeNow = <Object?>[eventMap('meeting_started', zoom)];
        await use(corvane);
        await settle();
        expect(methodsOf(calls), sent);
        expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
        expect(corvane.monitoring.value, isTrue);

        calls.clear();
        corvane.meetingEvents.listen(null);
        corvane.activeMeetings.addListener(() {});
        corvane.monitoring.addListener(() {});
        await settle();
        expect(calls, isEmpty);

        await sendEvent(eventMap('meeting_started', teams));
        expect(corvane.activeMeetings.value, <MeetingApp>{zoom, teams});
      });
    }

    test('keeps a meeting whose end grace runs across a hot restart, and '
        'ends it once when the grace runs out', () async {
      // Zoom went silent in the old isolate's meeting; its end waits out the
      // grace, whose deadline the new isolate's options keep.
      monitoring = true;
      activeNow = <Object?>[eventMap('meeting_started', zoom)];
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      await corvane.startMonitoring(endGrace: const Duration(seconds: 20));
      expect(methodsOf(calls), <String>[...subscribes, 'startMonitoring']);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});

      activeNow = <Object?>[];
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.ended, zoom),
      ]);
      expect(corvane.activeMeetings.value, isEmpty);
    });

    // After a hot restart, Flutter's channel buffer holds the last event that
    // the platform sent while no isolate listened, and hands it to the next
    // handler set on the channel: the library's, when it subscribes. The
    // event, the meetings that run, what the listener hears of it, and what
    // activeMeetings then holds.
    final List<(String, Map<String, Object?>, List<Object?>, MeetingEvent,
            Set<MeetingApp>)> replays =
        <(String, Map<String, Object?>, List<Object?>, MeetingEvent,
            Set<MeetingApp>)>[
      (
        'a start of a meeting that runs',
        eventMap('meeting_started', zoom),
        <Object?>[eventMap('meeting_started', zoom)],
        meetingEvent(MeetingEventType.started, zoom),
        <MeetingApp>{zoom},
      ),
      (
        // It arrives before the library has read what runs: that meeting
        // may have run before the listener subscribed.
        'an end of a meeting this isolate never heard of',
        eventMap('meeting_ended', zoom),
        <Object?>[],
        meetingEvent(MeetingEventType.ended, zoom),
        <MeetingApp>{},
      ),
    ];
    for (final (name, replayed, running, heard, held) in replays) {
      test('hands the listener once what the channel kept: $name', () async {
        monitoring = true;
        activeNow = running;
        pushUnheard(replayed);
        // What runs is read only once the kept event has reached the
        // library, so that nothing hangs on when the buffer hands it over.
        final Completer<void> handedOver = Completer<void>();
        addTearDown(() {
          if (!handedOver.isCompleted) {
            handedOver.complete();
          }
        });
        answer = (MethodCall call) async {
          if (call.method == 'isMonitoring') {
            await handedOver.future;
          }
          return platform(call);
        };
        final List<MeetingEvent> received = <MeetingEvent>[];
        corvane.meetingEvents.listen(received.add);
        await waitUntil(() => received.isNotEmpty, 'the kept event');
        handedOver.complete();

        await corvane.startMonitoring().timeout(deadline);
        expect(received, <MeetingEvent>[heard]);
        expect(corvane.activeMeetings.value, held);
        expect(methodsOf(calls), <String>[...subscribes, 'startMonitoring']);

        // Only the platform's later events follow.
        await sendEvent(eventMap('meeting_started', teams));
        expect(received, <MeetingEvent>[
          heard,
          meetingEvent(MeetingEventType.started, teams),
        ]);
      });
    }

    test('and the events that arrive while it is read are neither lost nor '
        'doubled', () async {
      monitoring = true;
      activeNow = <Object?>[
        eventMap('meeting_started', zoom),
        eventMap('meeting_started', teams),
      ];
      answer = (MethodCall call) async {
        if (call.method == 'getActiveMeetings') {
          // Teams starts after the subscription, and the answer holds it.
          await sendEvent(eventMap('meeting_started', teams));
        }
        return platform(call);
      };
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      expect(await corvane.isMonitoring(), isTrue);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom, teams});

      await sendEvent(eventMap('meeting_ended', teams));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
        meetingEvent(MeetingEventType.ended, teams),
      ]);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });

    for (final String failing in <String>[
      'isMonitoring',
      'getActiveMeetings',
    ]) {
      test('is read again by the next start when $failing failed', () async {
        answer = (MethodCall call) =>
            call.method == failing ? throw outOfMemory : platform(call);
        await expectLater(corvane.startMonitoring(),
            throwsA(aPlatformException('INTERNAL_ERROR')));
        answer = platform;
        monitoring = true;
        activeNow = <Object?>[eventMap('meeting_started', zoom)];
        await corvane.startMonitoring();
        expect(methodsOf(calls), <String>[
          'listen',
          'isMonitoring',
          if (failing == 'getActiveMeetings') 'getActiveMeetings',
          'isMonitoring',
          'getActiveMeetings',
          'startMonitoring',
        ]);
        expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
      });
    }

    test('is reported when a first listener cannot read it, and read again '
        'by the next', () async {
      answer = (MethodCall call) => call.method == 'getActiveMeetings'
          ? throw outOfMemory
          : platform(call);
      corvane.activeMeetings.addListener(() {});
      await settle();
      expect(takeReported(), <Matcher>[
        corvaneReport(aPlatformException('INTERNAL_ERROR')),
      ]);

      answer = platform;
      monitoring = true;
      activeNow = <Object?>[eventMap('meeting_started', zoom)];
      corvane.monitoring.addListener(() {});
      await settle();
      expect(methodsOf(calls), <String>[...subscribes, ...subscribes.skip(1)]);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });

    test('that a first listener could not read passes an end on, and is read '
        'by the next listener', () async {
      monitoring = true;
      activeNow = <Object?>[
        eventMap('meeting_started', zoom),
        eventMap('meeting_started', teams),
      ];
      answer = (MethodCall call) => call.method == 'getActiveMeetings'
          ? throw outOfMemory
          : platform(call);
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      await settle();
      expect(takeReported(), <Matcher>[
        corvaneReport(aPlatformException('INTERNAL_ERROR')),
      ]);

      // Zoom's meeting ran before the listener subscribed.
      activeNow = <Object?>[eventMap('meeting_started', teams)];
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.ended, zoom),
      ]);

      answer = platform;
      calls.clear();
      corvane.meetingEvents.listen(null);
      await settle();
      expect(methodsOf(calls), <String>[...subscribes.skip(1)]);
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});

      // Now that what runs is read, an end of an app the view does not hold
      // is left out.
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.ended, zoom),
      ]);
    });

    test('on a platform without the plugin: only the failed listen is '
        'reported, and the calls throw', () async {
      messenger.setMockMethodCallHandler(methods, null);
      messenger.setMockMethodCallHandler(eventControl, null);
      corvane.meetingEvents.listen(null);
      await expectLater(
          corvane.startMonitoring(), throwsA(isA<MissingPluginException>()));
      expect(takeReported(), <Matcher>[
        isA<FlutterErrorDetails>()
            .having((FlutterErrorDetails d) => d.exception, 'exception',
                isA<MissingPluginException>())
            .having((FlutterErrorDetails d) => d.library, 'library',
                isNot('corvane')),
      ]);
      // The cancel of the tear-down finds a platform again.
      messenger.setMockMethodCallHandler(
          eventControl, (MethodCall call) async => null);
    });
  });

  group('arguments refused in Dart', () {
    final List<(String, Future<Object?> Function(Corvane))> refused =
        <(String, Future<Object?> Function(Corvane))>[
      (
        'a zero interval',
        (Corvane c) => c.startMonitoring(pollingInterval: Duration.zero),
      ),
      (
        'an interval that is not whole seconds',
        (Corvane c) => c.startMonitoring(
            pollingInterval: const Duration(milliseconds: 1500)),
      ),
      (
        'a negative interval',
        (Corvane c) =>
            c.startMonitoring(pollingInterval: const Duration(seconds: -1)),
      ),
      (
        'an interval past 32 bits',
        (Corvane c) => c.startMonitoring(
            pollingInterval: const Duration(seconds: 0x80000000)),
      ),
      (
        'a negative start delay',
        (Corvane c) =>
            c.startMonitoring(startDelay: const Duration(microseconds: -1)),
      ),
      (
        'a start delay past an hour',
        (Corvane c) => c.startMonitoring(
            startDelay: const Duration(hours: 1, microseconds: 1)),
      ),
      (
        'an end grace past an hour',
        (Corvane c) =>
            c.startMonitoring(endGrace: const Duration(seconds: 3601)),
      ),
      (
        'an empty name to ignore',
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{''}),
      ),
      (
        'an empty name among names to ignore',
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{'obs', ''}),
      ),
      (
        'a NUL character in a name to ignore',
        (Corvane c) => c.startMonitoring(ignoredApps: <String>{'obs\u0000'}),
      ),
      (
        'an empty bundleId to add',
        (Corvane c) => c.addCustomMeetingApp('', 'Unknown'),
      ),
      (
        'a NUL character in a bundleId to add',
        (Corvane c) => c.addCustomMeetingApp('Zoom.exe\u0000x', 'Zoom'),
      ),
      (
        'a NUL character in a display name to add',
        (Corvane c) => c.addCustomMeetingApp('Zoom.exe', 'Zo\u0000om'),
      ),
      ('an empty bundleId to remove', (Corvane c) => c.removeMeetingApp('')),
      (
        'a NUL character in a bundleId to remove',
        (Corvane c) => c.removeMeetingApp('\u0000'),
      ),
    ];
    for (final (name, invoke) in refused) {
      test('refuses $name and sends nothing', () async {
        await expectLater(invoke(corvane), throwsArgumentError);
        expect(calls, isEmpty);
      });
    }
  });

  group('methods', () {
    final List<MethodCase> cases = <MethodCase>[
      (
        'stopMonitoring',
        (Corvane c) => c.stopMonitoring(),
        null,
        null,
        null,
      ),
      ('isMonitoring', (Corvane c) => c.isMonitoring(), null, true, true),
      (
        'getKnownMeetingApps',
        (Corvane c) => c.getKnownMeetingApps(),
        null,
        <Object?>[
          <String, Object?>{'bundleId': 'Zoom.exe', 'displayName': 'Zoom'},
          <String, Object?>{
            'bundleId': 'ms-teams_modulehost.exe',
            'displayName': 'Microsoft Teams',
          },
        ],
        <MeetingApp>[zoom, teams],
      ),
      (
        'addCustomMeetingApp',
        (Corvane c) => c.addCustomMeetingApp('Jitsi Meet.exe', 'Jitsi Meet'),
        <String, Object?>{
          'bundleId': 'Jitsi Meet.exe',
          'displayName': 'Jitsi Meet',
        },
        null,
        null,
      ),
      (
        'removeMeetingApp',
        (Corvane c) => c.removeMeetingApp('chrome.exe'),
        <String, Object?>{'bundleId': 'chrome.exe'},
        true,
        true,
      ),
      (
        'removeMeetingApp',
        (Corvane c) => c.removeMeetingApp('unknown.exe'),
        <String, Object?>{'bundleId': 'unknown.exe'},
        false,
        false,
      ),
      (
        'getCaptureSessions',
        (Corvane c) => c.getCaptureSessions(),
        null,
        <Object?>[
          <String, Object?>{
            'processId': 1 << 40,
            'bundleId': 'Zoom.exe',
            'state': 'active',
            'displayName': 'Zoom',
            'playsAudio': true,
          },
          <String, Object?>{
            'processId': 0,
            'bundleId': '',
            'state': 'expired',
            'displayName': null,
            'playsAudio': false,
          },
          <String, Object?>{
            'processId': 77,
            'bundleId': 'dictation.exe',
            'state': 'inactive',
            'displayName': null,
            'playsAudio': false,
          },
        ],
        const <CaptureSession>[
          CaptureSession(
            processId: 1 << 40,
            bundleId: 'Zoom.exe',
            state: CaptureSessionState.active,
            displayName: 'Zoom',
            playsAudio: true,
          ),
          CaptureSession(
            processId: 0,
            bundleId: '',
            state: CaptureSessionState.expired,
          ),
          CaptureSession(
            processId: 77,
            bundleId: 'dictation.exe',
            state: CaptureSessionState.inactive,
          ),
        ],
      ),
      (
        'getCaptureSessions',
        (Corvane c) => c.getCaptureSessions(captureDevices: CaptureDevices.all),
        <String, Object?>{'captureDevices': 'all'},
        <Object?>[],
        <CaptureSession>[],
      ),
      (
        'getCaptureSessions',
        (Corvane c) =>
            c.getCaptureSessions(captureDevices: CaptureDevices.defaultDevice),
        <String, Object?>{'captureDevices': 'default'},
        <Object?>[],
        <CaptureSession>[],
      ),
      (
        'getCameraSessions',
        (Corvane c) => c.getCameraSessions(),
        null,
        <Object?>[
          <String, Object?>{
            'pid': 4242,
            'processName': 'zoom',
            'device': '/dev/video0',
          },
          <String, Object?>{'pid': 0, 'processName': '', 'device': ''},
        ],
        const <CameraSession>[
          CameraSession(
              processId: 4242, processName: 'zoom', device: '/dev/video0'),
          CameraSession(processId: 0, processName: '', device: ''),
        ],
      ),
    ];
    for (final (method, invoke, arguments, platformAnswer, typed) in cases) {
      test('$method sends $arguments and answers $typed', () async {
        answer = (MethodCall call) =>
            call.method == method ? platformAnswer : platform(call);
        expect(await invoke(corvane), typed);
        final Iterable<MethodCall> made =
            calls.where((MethodCall call) => call.method == method);
        expect(made.single.arguments, arguments);
      });
    }

    // The errors the platform really answers with, each to the call that
    // raises it: the worker thread that cannot start, the audio service or
    // the cameras that cannot be read, and running out of memory in any
    // method.
    final List<(String, PlatformException, Future<Object?> Function(Corvane))>
        failing =
        <(String, PlatformException, Future<Object?> Function(Corvane))>[
      ('startMonitoring', startFailed, (Corvane c) => c.startMonitoring()),
      (
        'getCaptureSessions',
        const PlatformException(
            code: 'AUDIO_UNAVAILABLE',
            message: 'The audio service cannot be reached'),
        (Corvane c) => c.getCaptureSessions(),
      ),
      (
        'getCameraSessions',
        const PlatformException(
            code: 'CAMERA_UNAVAILABLE',
            message: 'The cameras cannot be read'),
        (Corvane c) => c.getCameraSessions(),
      ),
      for (final (method, invoke) in everyMethod) (method, outOfMemory, invoke),
    ];
    final Map<String, Object?> sentBy = <String, Object?>{
      'startMonitoring': defaultStart,
      'stopMonitoring': null,
      'isMonitoring': null,
      'getKnownMeetingApps': null,
      'addCustomMeetingApp': <String, Object?>{
        'bundleId': 'Jitsi Meet.exe',
        'displayName': 'Jitsi Meet',
      },
      'removeMeetingApp': <String, Object?>{'bundleId': 'chrome.exe'},
      'getCaptureSessions': null,
      'getCameraSessions': null,
    };
    for (final (method, error, invoke) in failing) {
      test('$method passes ${error.code} on as a PlatformException', () async {
        answer = (MethodCall call) =>
            call.method == method ? throw error : platform(call);
        await expectLater(
            invoke(corvane),
            throwsA(aPlatformException(error.code).having(
                (PlatformException e) => e.message, 'message', error.message)));
        final MethodCall made =
            calls.singleWhere((MethodCall call) => call.method == method);
        expect(made.arguments, sentBy[method]);
      });
    }

    // A start with other options or a stop that fails on the platform, the
    // error, and whether the failure left monitoring running: the instance
    // then shows what the platform says when asked again.
    final List<
        (
          String,
          Future<void> Function(Corvane),
          String,
          PlatformException,
          bool,
        )> failedCalls = <(
      String,
      Future<void> Function(Corvane),
      String,
      PlatformException,
      bool,
    )>[
      for (final bool leftRunning in <bool>[true, false]) ...<(
        String,
        Future<void> Function(Corvane),
        String,
        PlatformException,
        bool,
      )>[
        (
          'a start with other options',
          (Corvane c) => c.startMonitoring(detectCalls: true),
          'startMonitoring',
          outOfMemory,
          leftRunning,
        ),
        (
          'a stop',
          (Corvane c) => c.stopMonitoring(),
          'stopMonitoring',
          outOfMemory,
          leftRunning,
        ),
      ],
      (
        'a start with other options',
        (Corvane c) => c.startMonitoring(detectCalls: true),
        'startMonitoring',
        startFailed,
        false,
      ),
    ];
    for (final (name, invoke, method, error, leftRunning) in failedCalls) {
      test(
          '$name that fails with ${error.code}, leaving monitoring '
          '${leftRunning ? 'running' : 'stopped'}, reads again what runs',
          () async {
        await corvane.startMonitoring();
        await sendEvent(eventMap('meeting_started', zoom));
        activeNow = <Object?>[eventMap('meeting_started', zoom)];
        answer = (MethodCall call) {
          if (call.method == method) {
            monitoring = leftRunning;
            throw error;
          }
          return platform(call);
        };
        final List<bool> emptiedFirst = <bool>[];
        corvane.monitoring.addListener(
            () => emptiedFirst.add(corvane.activeMeetings.value.isEmpty));
        calls.clear();

        await expectLater(
            invoke(corvane), throwsA(aPlatformException(error.code)));
        expect(methodsOf(calls),
            <String>[method, 'isMonitoring', 'getActiveMeetings']);
        expect(corvane.monitoring.value, leftRunning);
        expect(corvane.activeMeetings.value,
            leftRunning ? <MeetingApp>{zoom} : isEmpty);
        expect(emptiedFirst, leftRunning ? isEmpty : <bool>[true]);

        // What runs is known again: the next start reads nothing more.
        answer = platform;
        calls.clear();
        await corvane.startMonitoring();
        expect(methodsOf(calls), <String>['startMonitoring']);
      });
    }
  });

  group('meetingEvents', () {
    test('arrive typed, at every listener', () async {
      final List<MeetingEvent> first = <MeetingEvent>[];
      final List<MeetingEvent> second = <MeetingEvent>[];
      corvane.meetingEvents.listen(first.add);
      corvane.meetingEvents.listen(second.add);
      await corvane.startMonitoring(detectCalls: true);
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(
          eventMap('meeting_started', signal, detectedBy: 'twoWayAudio'));
      await sendEvent(eventMap('meeting_ended', zoom));
      await sendEvent(
          eventMap('meeting_ended', signal, detectedBy: 'twoWayAudio'));
      final List<MeetingEvent> expected = <MeetingEvent>[
        meetingEvent(MeetingEventType.started, zoom),
        meetingEvent(MeetingEventType.started, signal,
            detectedBy: MeetingDetection.twoWayAudio),
        meetingEvent(MeetingEventType.ended, zoom),
        meetingEvent(MeetingEventType.ended, signal,
            detectedBy: MeetingDetection.twoWayAudio),
      ];
      expect(first, expected);
      expect(second, expected);
      expect(first.first.timestamp.isUtc, isTrue);
    });

    // What the platform could send as a timestamp, and the time read.
    final double seconds = meetingTime.millisecondsSinceEpoch / 1000;
    final List<(double, DateTime)> timestamps = <(double, DateTime)>[
      (seconds, meetingTime),
      (seconds + 0.25, meetingTime.add(const Duration(milliseconds: 250))),
      (seconds + 0.75, meetingTime.add(const Duration(milliseconds: 750))),
      (-1.5, DateTime.utc(1969, 12, 31, 23, 59, 58, 500)),
    ];
    for (final (sent, read) in timestamps) {
      test('read a timestamp of $sent s to the millisecond, in UTC', () async {
        final List<MeetingEvent> received = <MeetingEvent>[];
        corvane.meetingEvents.listen(received.add);
        await corvane.startMonitoring();
        await sendEvent(<String, Object?>{
          ...eventMap('meeting_started', zoom),
          'timestamp': sent,
        });
        expect(received.single.timestamp, read);
        expect(received.single.timestamp.isUtc, isTrue);
      });
    }

    test('leave out an end of an app the view does not hold', () async {
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(eventMap('meeting_ended', teams));
      await sendEvent(eventMap('meeting_ended', zoom));
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, zoom),
        meetingEvent(MeetingEventType.ended, zoom),
      ]);
    });

    test('leave out a start reported again, whose name activeMeetings takes',
        () async {
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      int notified = 0;
      corvane.activeMeetings.addListener(() => notified++);

      // Renamed in the table since it started.
      const MeetingApp renamed =
          MeetingApp(bundleId: 'Zoom.exe', displayName: 'Zoom Workplace');
      await sendEvent(eventMap('meeting_started', renamed));
      expect(corvane.activeMeetings.value, <MeetingApp>{renamed});
      expect(notified, 1);
      await sendEvent(eventMap('meeting_started', renamed));
      expect(notified, 1);

      await sendEvent(eventMap('meeting_ended', renamed));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, zoom),
        meetingEvent(MeetingEventType.ended, renamed),
      ]);
    });

    // Each listenable, how a listener that throws is added to it, and how
    // often it is called for a start, an end and a stop.
    final List<(String, void Function(Corvane, VoidCallback), int)> throwing =
        <(String, void Function(Corvane, VoidCallback), int)>[
      (
        'meetingEvents',
        (Corvane c, VoidCallback thrower) =>
            c.meetingEvents.listen((MeetingEvent e) => thrower()),
        2,
      ),
      (
        'activeMeetings',
        (Corvane c, VoidCallback thrower) =>
            c.activeMeetings.addListener(thrower),
        2,
      ),
      (
        'monitoring',
        (Corvane c, VoidCallback thrower) => c.monitoring.addListener(thrower),
        1,
      ),
    ];
    for (final (name, addThrowing, called) in throwing) {
      test('reach every listener, and the views stay right, when a listener of '
          '$name throws', () async {
        await corvane.startMonitoring();
        final StateError thrown = StateError('a listener that throws');
        // A stream listener's error goes to the zone it listened in; a
        // notifier's is reported by the notifier, through FlutterError.
        final List<Object> errors = <Object>[];
        runZonedGuarded(() => addThrowing(corvane, () => throw thrown),
            (Object error, StackTrace stack) => errors.add(error));
        final List<MeetingEvent> received = <MeetingEvent>[];
        final List<bool> running = <bool>[];
        corvane.meetingEvents.listen(received.add);
        corvane.monitoring
            .addListener(() => running.add(corvane.monitoring.value));

        await sendEvent(eventMap('meeting_started', zoom));
        expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
        await sendEvent(eventMap('meeting_ended', zoom));
        await corvane.stopMonitoring();

        expect(received, <MeetingEvent>[
          meetingEvent(MeetingEventType.started, zoom),
          meetingEvent(MeetingEventType.ended, zoom),
        ]);
        expect(running, <bool>[false]);
        expect(corvane.activeMeetings.value, isEmpty);
        errors.addAll(
            takeReported().map((FlutterErrorDetails d) => d.exception));
        expect(errors, List<Object>.filled(called, thrown));
      });
    }
  });

  group('protocol faults', () {
    test('malformed events are reported, and the events after them arrive',
        () async {
      final List<MeetingEvent> received = <MeetingEvent>[];
      final List<Object> errors = <Object>[];
      corvane.meetingEvents.listen(received.add, onError: errors.add);
      await corvane.startMonitoring();
      final Map<String, Object?> valid = eventMap('meeting_started', zoom);
      final List<Object?> malformed = <Object?>[
        null,
        'meeting_started',
        <Object?>[valid],
        <String, Object?>{...valid, 'type': 'meeting_paused'},
        Map<String, Object?>.of(valid)..remove('type'),
        <String, Object?>{...valid, 'appBundleId': 42},
        <String, Object?>{...valid, 'appDisplayName': null},
        Map<String, Object?>.of(valid)..remove('appDisplayName'),
        // A key renamed on one side.
        Map<String, Object?>.of(valid)
          ..remove('appBundleId')
          ..['bundleId'] = zoom.bundleId,
        <String, Object?>{...valid, 'timestamp': '1798018204'},
        <String, Object?>{...valid, 'timestamp': double.nan},
        <String, Object?>{...valid, 'timestamp': double.infinity},
        <String, Object?>{...valid, 'timestamp': 1e300},
        <String, Object?>{...valid, 'detectedBy': 'microphone'},
        <String, Object?>{...valid, 'detectedBy': null},
      ];
      final Map<String, Object?> camera =
          cameraMap('camera_started', zoomCamera);
      final List<Object?> malformedCameras = <Object?>[
        <String, Object?>{...camera, 'appBundleId': null},
        <String, Object?>{
          ...camera,
          'type': 'camera_ended',
          'appDisplayName': 3,
        },
        Map<String, Object?>.of(camera)..remove('timestamp'),
        <String, Object?>{...camera, 'timestamp': double.nan},
      ];
      final List<CameraEvent> cameras = <CameraEvent>[];
      corvane.cameraEvents.listen(cameras.add, onError: errors.add);
      for (final Object? event in <Object?>[
        ...malformed,
        ...malformedCameras,
      ]) {
        await sendEvent(event);
      }
      await sendEnvelope(
          events.codec.encodeErrorEnvelope(code: 'error', message: 'broken'));
      await sendEvent(eventMap('meeting_started', teams));

      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
      ]);
      expect(cameras, isEmpty);
      expect(errors, isEmpty);
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});
      expect(corvane.activeCameras.value, isEmpty);
      expect(takeReported(), <Matcher>[
        for (int i = 0; i < malformed.length; i++)
          corvaneReport(aFormatException('Malformed meeting event')),
        for (int i = 0; i < malformedCameras.length; i++)
          corvaneReport(aFormatException('Malformed camera event')),
        corvaneReport(aPlatformException('error')),
      ]);
    });

    test('malformed entries of an answer are reported once and left out',
        () async {
      final Map<String, Object?> session = <String, Object?>{
        'processId': 5,
        'bundleId': 'a',
        'state': 'active',
        'displayName': null,
        'playsAudio': false,
      };
      answer = (MethodCall call) => switch (call.method) {
            'getKnownMeetingApps' => <Object?>[
                <String, Object?>{'bundleId': 'Zoom.exe'},
                'Zoom.exe',
                null,
                <String, Object?>{
                  'bundleId': 'Zoom.exe',
                  'displayName': 'Zoom',
                },
              ],
            'getCaptureSessions' => <Object?>[
                <String, Object?>{...session, 'processId': '5'},
                <String, Object?>{...session, 'state': 'on'},
                <String, Object?>{...session, 'displayName': 7},
                Map<String, Object?>.of(session)..remove('playsAudio'),
                <String, Object?>{...session, 'playsAudio': 'yes'},
                session,
              ],
            'getActiveMeetings' => <Object?>[
                // Only the maps of starts describe running meetings.
                eventMap('meeting_ended', zoom),
                'Zoom.exe',
                eventMap('meeting_started', teams),
              ],
            'getCameraSessions' => <Object?>[
                <String, Object?>{'pid': '1', 'processName': 'a', 'device': ''},
                <String, Object?>{'pid': 1, 'processName': null, 'device': ''},
                <String, Object?>{'pid': 1, 'processName': 'a'},
                <String, Object?>{'pid': 1, 'processName': 'a', 'device': ''},
              ],
            'getActiveCameras' => <Object?>[
                cameraMap('camera_ended', zoomCamera),
                // A meeting's map is no camera's.
                eventMap('meeting_started', zoom),
                cameraMap('camera_started', obsCamera),
              ],
            _ => platform(call),
          };
      expect(await corvane.getKnownMeetingApps(), <MeetingApp>[zoom]);
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getKnownMeetingApps answered 3 malformed')),
      ]);
      expect(await corvane.getCaptureSessions(), const <CaptureSession>[
        CaptureSession(
            processId: 5, bundleId: 'a', state: CaptureSessionState.active),
      ]);
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getCaptureSessions answered 5 malformed')),
      ]);
      expect(await corvane.getCameraSessions(), const <CameraSession>[
        CameraSession(processId: 1, processName: 'a', device: ''),
      ]);
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getCameraSessions answered 3 malformed')),
      ]);
      monitoring = true;
      await corvane.isMonitoring();
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getActiveMeetings answered 2 malformed')),
      ]);
      corvane.activeCameras.addListener(() {});
      await settle();
      expect(corvane.activeCameras.value, <CameraApp>{obsCamera});
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getActiveCameras answered 2 malformed')),
      ]);
    });

    // The method, an answer that is not of its type, the call, and what the
    // answer is read as.
    final List<(String, Object?, Future<Object?> Function(Corvane), Object)>
        unreadable =
        <(String, Object?, Future<Object?> Function(Corvane), Object)>[
      for (final Object? wrong in <Object?>[null, 'yes']) ...<(
        String,
        Object?,
        Future<Object?> Function(Corvane),
        Object
      )>[
        ('isMonitoring', wrong, (Corvane c) => c.isMonitoring(), false),
        (
          'removeMeetingApp',
          wrong,
          (Corvane c) => c.removeMeetingApp('a.exe'),
          false,
        ),
        (
          'getKnownMeetingApps',
          wrong,
          (Corvane c) => c.getKnownMeetingApps(),
          isEmpty,
        ),
        (
          'getCaptureSessions',
          wrong,
          (Corvane c) => c.getCaptureSessions(),
          isEmpty,
        ),
        (
          'getActiveMeetings',
          wrong,
          (Corvane c) async {
            await c.isMonitoring();
            return c.activeMeetings.value;
          },
          isEmpty,
        ),
        (
          'getCameraSessions',
          wrong,
          (Corvane c) => c.getCameraSessions(),
          isEmpty,
        ),
        (
          'getActiveCameras',
          wrong,
          (Corvane c) async {
            c.activeCameras.addListener(() {});
            await settle();
            return c.activeCameras.value;
          },
          isEmpty,
        ),
      ],
    ];
    for (final (method, wrong, invoke, read) in unreadable) {
      test('$method answering $wrong is reported and read as a fallback',
          () async {
        monitoring = true;
        activeNow = <Object?>[eventMap('meeting_started', zoom)];
        camerasNow = <Object?>[cameraMap('camera_started', zoomCamera)];
        answer = (MethodCall call) =>
            call.method == method ? wrong : platform(call);
        expect(await invoke(corvane), read);
        expect(takeReported(), <Matcher>[
          corvaneReport(aFormatException('$method answered $wrong instead')),
        ]);
      });
    }
  });

  group('the event stream, defensively (the platform never ends it)', () {
    test('that ends empties activeMeetings, and the next use subscribes and '
        'reads what runs again', () async {
      bool closed = false;
      corvane.meetingEvents.listen(null, onDone: () => closed = true);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});

      await endEventStream();
      expect(corvane.activeMeetings.value, isEmpty);
      expect(closed, isFalse);

      calls.clear();
      activeNow = <Object?>[eventMap('meeting_started', zoom)];
      expect(await corvane.isMonitoring(), isTrue);
      expect(methodsOf(calls), subscribes);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });
  });

  group('dispose', () {
    test('ends the subscription at once and closes meetingEvents, once',
        () async {
      bool closed = false;
      corvane.meetingEvents.listen(null, onDone: () => closed = true);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      calls.clear();

      await corvane.dispose();
      await corvane.dispose();
      expect(closed, isTrue);
      expect(methodsOf(calls), <String>['cancel']);

      // Monitoring goes on. What the platform still sends finds no handler
      // of the library's, and Flutter's channel buffer keeps it, unheard.
      pushUnheard(eventMap('meeting_ended', zoom));
      expect(await takeBuffered(expectOne: true), hasLength(1));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });

    for (final (method, invoke) in everyMethod) {
      test('makes $method throw a StateError and send nothing', () async {
        await corvane.dispose();
        calls.clear();
        await expectLater(invoke(corvane), throwsStateError);
        expect(calls, isEmpty);
      });
    }

    test('lets a first start still asking what runs go out and complete',
        () async {
      final Completer<void> asked = Completer<void>();
      addTearDown(() {
        if (!asked.isCompleted) {
          asked.complete();
        }
      });
      answer = (MethodCall call) async {
        if (call.method == 'isMonitoring') {
          await asked.future;
        }
        return platform(call);
      };
      final Future<void> started = corvane.startMonitoring();
      await settle();
      await corvane.dispose();
      asked.complete();
      await started.timeout(deadline);
      expect(methodsOf(calls),
          <String>['listen', 'isMonitoring', 'cancel', 'startMonitoring']);
      expect(monitoring, isTrue);
    });

    test('lets the calls made before it go out in their order and complete, '
        'with no stop: monitoring goes on', () async {
      await corvane.startMonitoring();
      final Completer<void> asked = Completer<void>();
      addTearDown(() {
        if (!asked.isCompleted) {
          asked.complete();
        }
      });
      answer = (MethodCall call) async {
        if (call.method == 'isMonitoring' && !asked.isCompleted) {
          await asked.future;
        }
        return platform(call);
      };
      calls.clear();
      final Future<bool> asking = corvane.isMonitoring();
      final Future<void> changing = corvane.startMonitoring(detectCalls: true);
      final Future<bool> askingAgain = corvane.isMonitoring();
      await settle();
      await corvane.dispose();
      await expectLater(corvane.isMonitoring(), throwsStateError);

      asked.complete();
      expect(await asking.timeout(deadline), isTrue);
      await changing.timeout(deadline);
      expect(await askingAgain.timeout(deadline), isTrue);
      expect(methodsOf(calls), <String>[
        'isMonitoring',
        'cancel',
        'startMonitoring',
        'isMonitoring',
      ]);
      expect(calls[2].arguments, <String, Object>{
        ...defaultStart,
        'detectCalls': true,
      });
      expect(monitoring, isTrue);
      expect(corvane.monitoring.value, isTrue);
    });

    test('lets a call under way complete, and leaves what it disposed alone',
        () async {
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      final Completer<void> stopping = Completer<void>();
      answer = (MethodCall call) async {
        if (call.method == 'stopMonitoring') {
          await stopping.future;
        }
        return platform(call);
      };
      final Future<void> stopped = corvane.stopMonitoring();
      await settle();
      await corvane.dispose();
      stopping.complete();
      await stopped;
      expect(monitoring, isFalse);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
      expect(corvane.monitoring.value, isTrue);
    });

    test('does not wait for a paused listener', () async {
      bool closed = false;
      final StreamSubscription<MeetingEvent> paused = corvane.meetingEvents
          .listen(null, onDone: () => closed = true)
        ..pause();
      await corvane.dispose().timeout(const Duration(seconds: 5));
      expect(closed, isFalse);
      paused.resume();
      await settle();
      expect(closed, isTrue);
    });

    test('may be called by a listener of meetingEvents', () async {
      final Completer<void> disposed = Completer<void>();
      corvane.meetingEvents
          .listen((MeetingEvent e) => disposed.complete(corvane.dispose()));
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      await disposed.future.timeout(const Duration(seconds: 5));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });
  });

  group('activeMeetings', () {
    test('follow start, end, stop and restart without a listener', () async {
      int notified = 0;
      corvane.activeMeetings.addListener(() => notified++);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(eventMap('meeting_started', teams));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom, teams});
      expect(() => corvane.activeMeetings.value.add(zoom),
          throwsUnsupportedError);

      await sendEvent(eventMap('meeting_ended', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});

      // The platform sends no ended event on stop.
      notified = 0;
      await corvane.stopMonitoring();
      expect(corvane.activeMeetings.value, isEmpty);
      expect(notified, 1);

      // A restart reports the meeting that still runs as started again.
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', teams));
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});
    });

    test('are up to date when a listener sees the event', () async {
      final List<Set<MeetingApp>> seen = <Set<MeetingApp>>[];
      corvane.meetingEvents
          .listen((MeetingEvent e) => seen.add(corvane.activeMeetings.value));
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(seen, <Object>[
        <MeetingApp>{zoom},
        isEmpty,
      ]);
    });

    test('hold how each meeting was found, as read and as reported', () async {
      monitoring = true;
      activeNow = <Object?>[
        eventMap('meeting_started', zoom),
        eventMap('meeting_started', signal, detectedBy: 'twoWayAudio'),
      ];
      final List<MeetingEvent> received = <MeetingEvent>[];
      corvane.meetingEvents.listen(received.add);
      await corvane.startMonitoring(detectCalls: true);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom, signalCall});

      // Zoom, taken out of the table, still records and plays: it ends, and
      // starts again as a call.
      const MeetingApp zoomCall = MeetingApp(
          bundleId: 'Zoom.exe',
          displayName: 'Zoom.exe',
          detectedBy: MeetingDetection.twoWayAudio);
      await sendEvent(eventMap('meeting_ended', zoom));
      await sendEvent(
          eventMap('meeting_started', zoomCall, detectedBy: 'twoWayAudio'));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.ended, zoom),
        meetingEvent(MeetingEventType.started, zoomCall,
            detectedBy: MeetingDetection.twoWayAudio),
      ]);
      expect(received.last.app, zoomCall);
      expect(corvane.activeMeetings.value, <MeetingApp>{signalCall, zoomCall});
    });
  });

  group('monitoring', () {
    test('follows what the platform says', () async {
      final List<bool> seen = <bool>[];
      corvane.monitoring.addListener(() => seen.add(corvane.monitoring.value));
      await corvane.startMonitoring();
      await corvane.stopMonitoring();
      answer = (MethodCall call) =>
          call.method == 'startMonitoring' ? throw startFailed : platform(call);
      await expectLater(corvane.startMonitoring(),
          throwsA(aPlatformException('START_FAILED')));
      expect(corvane.monitoring.value, isFalse);

      // Another client of the channel starts it.
      monitoring = true;
      expect(await corvane.isMonitoring(), isTrue);
      expect(seen, <bool>[true, false, true]);
    });

    test('turns false with activeMeetings and activeCameras already emptied',
        () async {
      await corvane.startMonitoring(detectCamera: true);
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(cameraMap('camera_started', zoomCamera));
      final List<bool> emptiedFirst = <bool>[];
      corvane.monitoring.addListener(() => emptiedFirst.add(
          corvane.activeMeetings.value.isEmpty &&
              corvane.activeCameras.value.isEmpty));
      await corvane.stopMonitoring();
      expect(emptiedFirst, <bool>[true]);
    });
  });

  group('Corvanes on the same channels', () {
    test('share one subscription, and see the same events and state',
        () async {
      final List<MeetingEvent> first = <MeetingEvent>[];
      corvane.meetingEvents.listen(first.add);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));

      final Corvane other =
          Corvane(methodChannel: methods, eventChannel: events);
      addTearDown(other.dispose);
      // What runs, at once and with nothing read again.
      expect(other.activeMeetings.value, <MeetingApp>{zoom});
      expect(other.monitoring.value, isTrue);
      final List<MeetingEvent> second = <MeetingEvent>[];
      other.meetingEvents.listen(second.add);
      other.activeMeetings.addListener(() {});
      await settle();
      expect(methodsOf(calls), <String>[...subscribes, 'startMonitoring']);

      await sendEvent(eventMap('meeting_started', teams));
      expect(first, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, zoom),
        meetingEvent(MeetingEventType.started, teams),
      ]);
      expect(second, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
      ]);

      // One instance's stop is the other's.
      await other.stopMonitoring();
      expect(corvane.monitoring.value, isFalse);
      expect(corvane.activeMeetings.value, isEmpty);

      // Disposing one leaves the other subscribed.
      await corvane.startMonitoring();
      await corvane.dispose();
      await sendEvent(eventMap('meeting_started', zoom));
      expect(first, hasLength(2));
      expect(second, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
        meetingEvent(MeetingEventType.started, zoom),
      ]);
      expect(other.activeMeetings.value, <MeetingApp>{zoom});
      expect(methodsOf(calls), isNot(contains('cancel')));

      await other.dispose();
      expect(methodsOf(calls).last, 'cancel');
    });

    test('refuse another method channel on the same event channel', () {
      expect(
          () => Corvane(
              methodChannel: const MethodChannel('test/other'),
              eventChannel: events),
          throwsArgumentError);
    });
  });

  group('the camera', () {
    // Each first use of the camera, and what goes out.
    final List<(String, Future<void> Function(Corvane), List<String>)>
        cameraUses = <(String, Future<void> Function(Corvane), List<String>)>[
      (
        'a start with detectCamera',
        (Corvane c) => c.startMonitoring(detectCamera: true),
        <String>[...subscribesWithCameras, 'startMonitoring'],
      ),
      (
        'the first listener of cameraEvents',
        (Corvane c) async {
          c.cameraEvents.listen(null);
        },
        subscribesWithCameras,
      ),
      (
        'the first listener of activeCameras',
        (Corvane c) async {
          c.activeCameras.addListener(() {});
        },
        subscribesWithCameras,
      ),
      (
        'a listener of activeCameras after the meetings were read',
        (Corvane c) async {
          await c.isMonitoring();
          c.activeCameras.addListener(() {});
        },
        <String>[...subscribes, 'getActiveCameras'],
      ),
    ];
    for (final (name, use, sent) in cameraUses) {
      test('is read on its first use, once: $name', () async {
        monitoring = true;
        camerasNow = <Object?>[cameraMap('camera_started', zoomCamera)];
        await use(corvane);
        await settle();
        expect(methodsOf(calls), sent);
        expect(corvane.activeCameras.value, <CameraApp>{zoomCamera});

        calls.clear();
        corvane.cameraEvents.listen(null);
        corvane.activeCameras.addListener(() {});
        await settle();
        expect(calls, isEmpty);
      });
    }

    test('events arrive typed on cameraEvents alone, with activeCameras up to '
        'date', () async {
      final List<CameraEvent> received = <CameraEvent>[];
      final List<Set<CameraApp>> seen = <Set<CameraApp>>[];
      final List<MeetingEvent> meetings = <MeetingEvent>[];
      corvane.cameraEvents.listen((CameraEvent e) {
        received.add(e);
        seen.add(corvane.activeCameras.value);
      });
      corvane.meetingEvents.listen(meetings.add);
      await corvane.startMonitoring(detectCamera: true);
      await sendEvent(cameraMap('camera_started', zoomCamera));
      await sendEvent(cameraMap('camera_started', obsCamera));
      await sendEvent(cameraMap('camera_started', zoomCamera));
      await sendEvent(cameraMap('camera_ended', zoomCamera));
      await sendEvent(cameraMap('camera_ended', zoomCamera));

      expect(received, <CameraEvent>[
        cameraEvent(CameraEventType.started, zoomCamera),
        cameraEvent(CameraEventType.started, obsCamera),
        cameraEvent(CameraEventType.ended, zoomCamera),
      ]);
      expect(received.first.timestamp.isUtc, isTrue);
      expect(seen, <Object>[
        <CameraApp>{zoomCamera},
        <CameraApp>{zoomCamera, obsCamera},
        <CameraApp>{obsCamera},
      ]);
      expect(meetings, isEmpty);
      expect(corvane.activeMeetings.value, isEmpty);
    });

    test('turned off in place ends each use, and a stop empties the view',
        () async {
      final List<CameraEvent> received = <CameraEvent>[];
      corvane.cameraEvents.listen(received.add);
      await corvane.startMonitoring(detectCamera: true);
      await sendEvent(cameraMap('camera_started', zoomCamera));
      await sendEvent(cameraMap('camera_started', obsCamera));
      calls.clear();

      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>['startMonitoring']);
      expect(calls.single.arguments, defaultStart);
      expect(corvane.activeCameras.value, hasLength(2));
      await sendEvent(cameraMap('camera_ended', zoomCamera));
      await sendEvent(cameraMap('camera_ended', obsCamera));
      expect(corvane.activeCameras.value, isEmpty);

      await corvane.startMonitoring(detectCamera: true);
      await sendEvent(cameraMap('camera_started', zoomCamera));
      await corvane.stopMonitoring();
      expect(corvane.activeCameras.value, isEmpty);
      expect(received, <CameraEvent>[
        cameraEvent(CameraEventType.started, zoomCamera),
        cameraEvent(CameraEventType.started, obsCamera),
        cameraEvent(CameraEventType.ended, zoomCamera),
        cameraEvent(CameraEventType.ended, obsCamera),
        cameraEvent(CameraEventType.started, zoomCamera),
      ]);
    });

    test('closes cameraEvents on dispose', () async {
      bool closed = false;
      corvane.cameraEvents.listen(null, onDone: () => closed = true);
      await corvane.dispose();
      expect(closed, isTrue);
    });
  });
}
