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

// An empty message on an event channel ends its stream.
Future<void> endEventStream() async {
  await messenger.handlePlatformMessage(
      events.name, null, (ByteData? reply) {});
  await Future<void>.delayed(Duration.zero);
}

List<String> methodsOf(List<MethodCall> calls) =>
    calls.map((MethodCall call) => call.method).toList();

// The arguments of the default startMonitoring.
const Map<String, Object> defaultStart = <String, Object>{
  'pollingIntervalSeconds': 5,
  'captureDevices': 'default',
  'startDelaySeconds': 0,
  'endGraceSeconds': 0,
  'wakeOnChange': false,
};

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

void main() {
  TestWidgetsFlutterBinding.ensureInitialized();

  late Corvane corvane;
  // The calls of both channels, in the order they went out.
  late List<MethodCall> calls;
  late Object? Function(MethodCall call) answer;
  // Whether the platform monitors, as its answers to the calls make it.
  late bool monitoring;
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
      case 'removeMeetingApp':
        return false;
      case 'getKnownMeetingApps':
      case 'getCaptureSessions':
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
    answer = platform;
    reported = <FlutterErrorDetails>[];
    previousOnError = FlutterError.onError;
    FlutterError.onError = reported.add;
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
        'the shortest interval and the longest delays',
        (Corvane c) => c.startMonitoring(
              pollingInterval: const Duration(seconds: 1),
              startDelay: const Duration(hours: 1),
              endGrace: const Duration(hours: 1),
            ),
        <String, Object>{
          'pollingIntervalSeconds': anInt(1),
          'captureDevices': 'default',
          'startDelaySeconds': anInt(3600),
          'endGraceSeconds': anInt(3600),
          'wakeOnChange': false,
        },
      ),
      (
        'the longest interval',
        (Corvane c) => c.startMonitoring(
            pollingInterval: const Duration(seconds: 0x7FFFFFFF)),
        <String, Object>{
          'pollingIntervalSeconds': anInt(0x7FFFFFFF),
          'captureDevices': 'default',
          'startDelaySeconds': anInt(0),
          'endGraceSeconds': anInt(0),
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

    test('listens to the events once, before the first start goes out',
        () async {
      await corvane.startMonitoring();
      await corvane.startMonitoring();
      await corvane.stopMonitoring();
      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>[
        'listen',
        'isMonitoring',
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
          return call.method == 'isMonitoring' ? false : null;
        });
        addTearDown(() =>
            messenger.setMockMethodCallHandler(MethodChannel(name), null));
      }
      await Corvane.instance.startMonitoring();
      expect(seen, <String>[
        'dev.corvane/meeting_events listen',
        'dev.corvane/corvane isMonitoring',
        'dev.corvane/corvane startMonitoring',
      ]);
    });
  });

  group('the first start of an instance', () {
    test('restarts a monitoring left running, with the new options',
        () async {
      // After a hot restart the platform still monitors for the isolate
      // that is gone, and would ignore a plain start.
      monitoring = true;
      await corvane.startMonitoring(
        pollingInterval: const Duration(minutes: 1),
        wakeOnChange: true,
      );
      expect(methodsOf(calls), <String>[
        'listen',
        'isMonitoring',
        'stopMonitoring',
        'startMonitoring',
      ]);
      expect(calls.last.arguments, <String, Object>{
        ...defaultStart,
        'pollingIntervalSeconds': 60,
        'wakeOnChange': true,
      });

      // The fresh start reports the meeting that runs.
      await sendEvent(eventMap('meeting_started', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});

      // Later starts ask nothing, and the platform ignores them.
      calls.clear();
      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>['startMonitoring']);
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });

    test('asks again on the next start when the question failed', () async {
      answer = (MethodCall call) => call.method == 'isMonitoring'
          ? throw const PlatformException(
              code: 'INTERNAL_ERROR', message: 'std::bad_alloc')
          : platform(call);
      await expectLater(
          corvane.startMonitoring(), throwsA(isA<PlatformException>()));
      answer = platform;
      monitoring = true;
      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>[
        'listen',
        'isMonitoring',
        'isMonitoring',
        'stopMonitoring',
        'startMonitoring',
      ]);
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
        'an empty bundleId to add',
        (Corvane c) => c.addCustomMeetingApp('', 'Unknown'),
      ),
      ('an empty bundleId to remove', (Corvane c) => c.removeMeetingApp('')),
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

    // The errors the platform really answers with, each to the call that
    // raises it: the worker thread that cannot start, the audio service that
    // cannot be reached, and running out of memory in any method.
    final List<(String, String, String, Future<Object?> Function(Corvane))>
        failing = <(String, String, String, Future<Object?> Function(Corvane))>[
      (
        'startMonitoring',
        'START_FAILED',
        'The monitoring thread could not be started',
        (Corvane c) => c.startMonitoring(),
      ),
      (
        'getCaptureSessions',
        'AUDIO_UNAVAILABLE',
        'The audio service cannot be reached',
        (Corvane c) => c.getCaptureSessions(),
      ),
      for (final (method, invoke) in everyMethod)
        (method, 'INTERNAL_ERROR', 'std::bad_alloc', invoke),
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
    };
    for (final (method, code, message, invoke) in failing) {
      test('$method passes $code on as a PlatformException', () async {
        answer = (MethodCall call) => call.method == method
            ? throw PlatformException(code: code, message: message)
            : platform(call);
        await expectLater(
            invoke(corvane),
            throwsA(isA<PlatformException>()
                .having((PlatformException e) => e.code, 'code', code)
                .having((PlatformException e) => e.message, 'message',
                    message)));
        final MethodCall made =
            calls.singleWhere((MethodCall call) => call.method == method);
        expect(made.arguments, sentBy[method]);
      });
    }

    test('a failed stop keeps activeMeetings', () async {
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      answer = (MethodCall call) => call.method == 'stopMonitoring'
          ? throw const PlatformException(
              code: 'INTERNAL_ERROR', message: 'std::bad_alloc')
          : platform(call);
      await expectLater(
          corvane.stopMonitoring(), throwsA(isA<PlatformException>()));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });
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
      ];
      for (final Object? event in malformed) {
        await sendEvent(event);
      }
      await sendEnvelope(
          events.codec.encodeErrorEnvelope(code: 'error', message: 'broken'));
      await sendEvent(eventMap('meeting_started', teams));

      expect(received, <MeetingEvent>[
        meetingEvent(MeetingEventType.started, teams),
      ]);
      expect(errors, isEmpty);
      expect(corvane.activeMeetings.value, <MeetingApp>{teams});
      expect(takeReported(), <Matcher>[
        for (int i = 0; i < malformed.length; i++)
          corvaneReport(aFormatException('Malformed meeting event')),
        corvaneReport(
            isA<PlatformException>()
                .having((PlatformException e) => e.code, 'code', 'error')),
      ]);
    });

    test('malformed entries of an answer are reported once and left out',
        () async {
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
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getKnownMeetingApps answered 7 malformed')),
      ]);
      expect(await corvane.getCaptureSessions(), const <CaptureSession>[
        CaptureSession(
            processId: 5, bundleId: 'a', state: CaptureSessionState.active),
      ]);
      expect(takeReported(), <Matcher>[
        corvaneReport(
            aFormatException('getCaptureSessions answered 7 malformed')),
      ]);
    });

    // The method, the call, and what a null answer is read as.
    final List<(String, Future<Object?> Function(Corvane), Object)> nulls =
        <(String, Future<Object?> Function(Corvane), Object)>[
      ('isMonitoring', (Corvane c) => c.isMonitoring(), false),
      ('removeMeetingApp', (Corvane c) => c.removeMeetingApp('a.exe'), false),
      ('getKnownMeetingApps', (Corvane c) => c.getKnownMeetingApps(), isEmpty),
      ('getCaptureSessions', (Corvane c) => c.getCaptureSessions(), isEmpty),
    ];
    for (final (method, invoke, read) in nulls) {
      test('a null answer to $method is reported and read as a fallback',
          () async {
        answer = (MethodCall call) => null;
        expect(await invoke(corvane), read);
        expect(takeReported(), <Matcher>[
          corvaneReport(aFormatException('$method answered null')),
        ]);
      });
    }
  });

  group('the event stream', () {
    test('that ends empties activeMeetings, and the next start listens again',
        () async {
      bool closed = false;
      corvane.meetingEvents.listen(null, onDone: () => closed = true);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});

      await endEventStream();
      expect(corvane.activeMeetings.value, isEmpty);
      expect(closed, isFalse);

      // Events may have gone unheard: the start has the platform report the
      // meetings that run afresh.
      calls.clear();
      await corvane.startMonitoring();
      expect(methodsOf(calls), <String>[
        'listen',
        'isMonitoring',
        'stopMonitoring',
        'startMonitoring',
      ]);
      await sendEvent(eventMap('meeting_started', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
    });
  });

  group('dispose', () {
    test('cancels the subscription and closes meetingEvents, once', () async {
      bool closed = false;
      corvane.meetingEvents.listen(null, onDone: () => closed = true);
      await corvane.startMonitoring();
      await sendEvent(eventMap('meeting_started', zoom));
      calls.clear();

      await corvane.dispose();
      await corvane.dispose();
      expect(closed, isTrue);
      expect(methodsOf(calls), <String>['cancel']);

      // Monitoring goes on, and what the platform still sends changes
      // nothing.
      await sendEvent(eventMap('meeting_ended', zoom));
      expect(corvane.activeMeetings.value, <MeetingApp>{zoom});
      expect(methodsOf(calls), <String>['cancel']);
    });

    for (final (method, invoke) in everyMethod) {
      test('makes $method throw a StateError and send nothing', () async {
        await corvane.dispose();
        calls.clear();
        await expectLater(invoke(corvane), throwsStateError);
        expect(calls, isEmpty);
      });
    }

    test('stops a first start that is still asking', () async {
      monitoring = true;
      final Future<void> refused =
          expectLater(corvane.startMonitoring(), throwsStateError);
      await corvane.dispose();
      await refused;
      expect(methodsOf(calls), <String>['listen', 'isMonitoring', 'cancel']);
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
