import 'package:corvane/corvane.dart';
import 'package:flutter/services.dart';
import 'package:flutter_test/flutter_test.dart';

const MethodChannel methods = MethodChannel('test/corvane');
const EventChannel events = EventChannel('test/meeting_events');

// The event channel's "listen" and "cancel" are method calls on its name.
const MethodChannel eventControl = MethodChannel('test/meeting_events');

const MeetingApp zoom = MeetingApp(bundleId: 'Zoom.exe', displayName: 'Zoom');
const MeetingApp teams = MeetingApp(
    bundleId: 'ms-teams_modulehost.exe', displayName: 'Microsoft Teams');

final DateTime meetingTime = DateTime.utc(2026, 12, 23, 9, 30, 4);

TestDefaultBinaryMessenger get messenger =>
    TestDefaultBinaryMessengerBinding.instance.defaultBinaryMessenger;

Map<String, Object?> eventMap(String type, MeetingApp app) => <String, Object?>{
      'type': type,
      'appBundleId': app.bundleId,
      'appDisplayName': app.displayName,
      'timestamp': meetingTime.millisecondsSinceEpoch / 1000,
    };

MeetingEvent meetingEvent(MeetingEventType type, MeetingApp app) =>
    MeetingEvent(
      type: type,
      bundleId: app.bundleId,
      displayName: app.displayName,
      timestamp: meetingTime,
    );

// Sends one message on the event channel as the platform does, then lets it
// reach the library and the library's listeners.
Future<void> sendEnvelope(ByteData envelope) async {
  await messenger.handlePlatformMessage(
      events.name, envelope, (ByteData? reply) {});
  await Future<void>.delayed(Duration.zero);
}

Future<void> sendEvent(Object? event) =>
    sendEnvelope(events.codec.encodeSuccessEnvelope(event));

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

// 3 == 3.0 in Dart, so a plain comparison cannot tell an int from a double.
Matcher anInt(int value) => allOf(isA<int>(), equals(value));
Matcher aDouble(double value) => allOf(isA<double>(), equals(value));

void main() {
  TestWidgetsFlutterBinding.ensureInitialized();

  late Corvane corvane;
  // The calls of both channels, in the order they went out.
  late List<MethodCall> calls;
  late Object? Function(MethodCall call) answer;

  setUp(() {
    calls = <MethodCall>[];
    answer = (MethodCall call) => null;
    messenger.setMockMethodCallHandler(methods, (MethodCall call) async {
      calls.add(call);
      return answer(call);
    });
    messenger.setMockMethodCallHandler(eventControl, (MethodCall call) async {
      calls.add(call);
      return null;
    });
    corvane = Corvane(methodChannel: methods, eventChannel: events);
  });

  tearDown(() async {
    await corvane.dispose();
    messenger.setMockMethodCallHandler(methods, null);
    messenger.setMockMethodCallHandler(eventControl, null);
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
          'wakeOnChange': false,
        },
      ),
      (
        'every option in whole seconds',
        (Corvane c) => c.startMonitoring(
              pollingInterval: const Duration(minutes: 1),
              captureDevices: CaptureDevices.all,
              startDelay: const Duration(seconds: 3),
              endGrace: const Duration(seconds: 20),
              wakeOnChange: true,
            ),
        <String, Object>{
          'pollingIntervalSeconds': anInt(60),
          'captureDevices': 'all',
          'startDelaySeconds': anInt(3),
          'endGraceSeconds': anInt(20),
          'wakeOnChange': true,
        },
      ),
      (
        'fractions of a second as doubles',
        (Corvane c) => c.startMonitoring(
              startDelay: const Duration(milliseconds: 2500),
              endGrace: const Duration(microseconds: 3599999999),
            ),
        <String, Object>{
          'pollingIntervalSeconds': anInt(5),
          'captureDevices': 'default',
          'startDelaySeconds': aDouble(2.5),
          'endGraceSeconds': aDouble(3599.999999),
          'wakeOnChange': false,
        },
      ),
      (
        'the limits',
        (Corvane c) => c.startMonitoring(
              pollingInterval: Duration.zero,
              startDelay: const Duration(hours: 1),
              endGrace: const Duration(hours: 1),
            ),
        <String, Object>{
          'pollingIntervalSeconds': anInt(0),
          'captureDevices': 'default',
          'startDelaySeconds': anInt(3600),
          'endGraceSeconds': anInt(3600),
          'wakeOnChange': false,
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

    final List<(String, Future<void> Function(Corvane))> refused =
        <(String, Future<void> Function(Corvane))>[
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
    ];
    for (final (name, start) in refused) {
      test('refuses $name and sends nothing', () async {
        await expectLater(start(corvane), throwsArgumentError);
        expect(calls, isEmpty);
      });
    }

    test('listens to the events once, before the first start goes out',
        () async {
      await corvane.startMonitoring();
      await corvane.startMonitoring();
      await corvane.stopMonitoring();
      await corvane.startMonitoring();
      expect(calls.map((MethodCall call) => call.method), <String>[
        'listen',
        'startMonitoring',
        'startMonitoring',
        'stopMonitoring',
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
          return null;
        });
        addTearDown(() =>
            messenger.setMockMethodCallHandler(MethodChannel(name), null));
      }
      await Corvane.instance.startMonitoring();
      expect(seen, <String>[
        'dev.corvane/meeting_events listen',
        'dev.corvane/corvane startMonitoring',
      ]);
    });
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
          },
          <String, Object?>{
            'processId': 4,
            'bundleId': '',
            'state': 'expired',
            'displayName': null,
          },
          <String, Object?>{
            'processId': 77,
            'bundleId': 'dictation.exe',
            'state': 'inactive',
            'displayName': null,
          },
        ],
        const <CaptureSession>[
          CaptureSession(
            processId: 1 << 40,
            bundleId: 'Zoom.exe',
            state: CaptureSessionState.active,
            displayName: 'Zoom',
          ),
          CaptureSession(
            processId: 4,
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
    ];
    for (final (method, invoke, arguments, platformAnswer, typed) in cases) {
      test('$method sends $arguments and answers $typed', () async {
        answer = (MethodCall call) => platformAnswer;
        expect(await invoke(corvane), typed);
        expect(calls.single.method, method);
        expect(calls.single.arguments, arguments);
      });
    }

    test('leave out malformed entries of an answer', () async {
      answer = (MethodCall call) => <Object?>[
            <String, Object?>{'bundleId': 'Zoom.exe'},
            'Zoom.exe',
            null,
            <String, Object?>{'bundleId': 'Zoom.exe', 'displayName': 'Zoom'},
            <String, Object?>{
              'processId': '5',
              'bundleId': 'a',
              'state': 'active',
            },
            <String, Object?>{'processId': 5, 'bundleId': 'a', 'state': 'on'},
            <String, Object?>{
              'processId': 5,
              'bundleId': 'a',
              'state': 'active',
              'displayName': 7,
            },
            <String, Object?>{
              'processId': 5,
              'bundleId': 'a',
              'state': 'active',
            },
          ];
      expect(await corvane.getKnownMeetingApps(), <MeetingApp>[zoom]);
      expect(await corvane.getCaptureSessions(), const <CaptureSession>[
        CaptureSession(
            processId: 5, bundleId: 'a', state: CaptureSessionState.active),
      ]);
    });

    final List<(String, String, Future<Object?> Function(Corvane))> failing =
        <(String, String, Future<Object?> Function(Corvane))>[
      ('startMonitoring', 'INVALID_ARGS', (Corvane c) => c.startMonitoring()),
      ('startMonitoring', 'START_FAILED', (Corvane c) => c.startMonitoring()),
      (
        'addCustomMeetingApp',
        'INVALID_ARGS',
        (Corvane c) => c.addCustomMeetingApp('', ''),
      ),
      (
        'removeMeetingApp',
        'INVALID_ARGS',
        (Corvane c) => c.removeMeetingApp(''),
      ),
      (
        'getCaptureSessions',
        'AUDIO_UNAVAILABLE',
        (Corvane c) => c.getCaptureSessions(),
      ),
    ];
    for (final (method, code, invoke) in failing) {
      test('$method passes $code on as a PlatformException', () async {
        answer = (MethodCall call) =>
            throw PlatformException(code: code, message: 'refused');
        await expectLater(
            invoke(corvane),
            throwsA(isA<PlatformException>()
                .having((PlatformException e) => e.code, 'code', code)));
      });
    }
  });

  group('meetingEvents', () {
    test('arrive typed, at every listener', () async {
      final List<MeetingEvent> first = <MeetingEvent>[];
      final List<MeetingEvent> second = <MeetingEvent>[];
      corvane.meetingEvents.listen(first.add);
      corvane.meetingEvents.listen(second.add);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      await sendEvent(eventMap('meeting_ended', zoom));
      final List<MeetingEvent> expected = <MeetingEvent>[
        meetingEvent(MeetingEventType.started, zoom),
        meetingEvent(MeetingEventType.ended, zoom),
      ];
      expect(first, expected);
      expect(second, expected);
      expect(first.first.timestamp.isUtc, isTrue);
    });

    test('drop malformed events without an error on the stream', () async {
      final List<MeetingEvent> received = <MeetingEvent>[];
      final List<Object> errors = <Object>[];
      corvane.meetingEvents.listen(received.add, onError: errors.add);
      await corvane.startMonitoring();
      final Map<String, Object?> valid = eventMap('meeting_started', zoom);
      for (final Object? malformed in <Object?>[
        null,
        'meeting_started',
        <Object?>[valid],
        <String, Object?>{...valid, 'type': 'meeting_paused'},
        Map<String, Object?>.of(valid)..remove('type'),
        <String, Object?>{...valid, 'appBundleId': 42},
        <String, Object?>{...valid, 'appDisplayName': null},
        Map<String, Object?>.of(valid)..remove('appDisplayName'),
        <String, Object?>{...valid, 'timestamp': '1798018204'},
        <String, Object?>{...valid, 'timestamp': double.nan},
        <String, Object?>{...valid, 'timestamp': double.infinity},
        <String, Object?>{...valid, 'timestamp': 1e300},
      ]) {
        await sendEvent(malformed);
      }
      await sendEnvelope(
          events.codec.encodeErrorEnvelope(code: 'error', message: 'broken'));
      await sendEvent(eventMap('meeting_started', teams));
      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
      ]);
      expect(errors, isEmpty);
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});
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
  });
}
