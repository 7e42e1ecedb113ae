import 'package:corvane/corvane.dart';
import 'package:corvane_example/main.dart';
import 'package:flutter/foundation.dart';
import 'package:flutter/services.dart';
import 'package:flutter_test/flutter_test.dart';

const MethodChannel methods = MethodChannel('test/corvane');
const EventChannel events = EventChannel('test/meeting_events');

// The event channel's "listen" and "cancel" are method calls on its name.
const MethodChannel eventControl = MethodChannel('test/meeting_events');

// A process that records on each platform, and the name the example offers
// for it: Windows' image names end in ".exe", Linux's program names may hold
// dots of their own.
const Map<TargetPlatform, (String, String)> recorders =
    <TargetPlatform, (String, String)>{
  TargetPlatform.windows: ('Jitsi Meet.exe', 'Jitsi Meet'),
  TargetPlatform.linux: ('python3.11', 'python3.11'),
};

// A Corvane on mocked channels whose method calls [answer] serves; both
// go when the test ends.
Corvane mockedCorvane(
    WidgetTester tester, Object? Function(MethodCall call) answer) {
  final TestDefaultBinaryMessenger messenger =
      tester.binding.defaultBinaryMessenger;
  messenger.setMockMethodCallHandler(
      methods, (MethodCall call) async => answer(call));
  messenger.setMockMethodCallHandler(
      eventControl, (MethodCall call) async => null);
  addTearDown(() {
    messenger.setMockMethodCallHandler(methods, null);
    messenger.setMockMethodCallHandler(eventControl, null);
  });
  final Corvane corvane =
      Corvane(methodChannel: methods, eventChannel: events);
  // Torn down first: its cancel still finds the mocked event channel.
  addTearDown(corvane.dispose);
  return corvane;
}

void main() {
  testWidgets(
      'shows what records, adds it under a name right for the platform, '
      'logs its meeting, and reads the sessions only on demand',
      (WidgetTester tester) async {
    final (String bundleId, String suggested) =
        recorders[defaultTargetPlatform]!;
    final List<MethodCall> calls = <MethodCall>[];
    bool monitoring = false;
    String? addedName;
    final Corvane corvane = mockedCorvane(tester, (MethodCall call) {
      calls.add(call);
      switch (call.method) {
        case 'startMonitoring':
          monitoring = true;
        case 'stopMonitoring':
          monitoring = false;
        case 'isMonitoring':
          return monitoring;
        case 'getActiveMeetings':
          return <Object?>[];
        case 'addCustomMeetingApp':
          final Map<Object?, Object?> app =
              call.arguments as Map<Object?, Object?>;
          addedName = app['displayName'] as String?;
        case 'getCaptureSessions':
          return <Object?>[
            <String, Object?>{
              'processId': 42,
              'bundleId': bundleId,
              'state': 'active',
              'displayName': addedName,
              'playsAudio': true,
            },
          ];
      }
      return null;
    });
    int sessionReads() =>
        calls.where((MethodCall c) => c.method == 'getCaptureSessions').length;

    await tester.pumpWidget(CorvaneExampleApp(corvane: corvane));
    await tester.pumpAndSettle();
    expect(find.text('No meeting'), findsOneWidget);
    expect(find.text(bundleId), findsOneWidget);
    expect(find.byTooltip('Stop monitoring'), findsOneWidget);

    await tester.tap(find.text('Add as meeting app'));
    await tester.pumpAndSettle();
    final MethodCall add = calls
        .singleWhere((MethodCall c) => c.method == 'addCustomMeetingApp');
    expect(add.arguments, <String, Object?>{
      'bundleId': bundleId,
      'displayName': suggested,
    });
    // The platform now knows the app: no button offers to add it again.
    expect(find.text('Add as meeting app'), findsNothing);
    expect(find.text('process 42, meeting app "$suggested", plays audio'),
        findsOneWidget);

    final int readsBeforeEvent = sessionReads();
    await tester.binding.defaultBinaryMessenger.handlePlatformMessage(
      events.name,
      events.codec.encodeSuccessEnvelope(<String, Object?>{
        'type': 'meeting_started',
        'appBundleId': bundleId,
        'appDisplayName': suggested,
        'timestamp': 1798018204.0,
      }),
      (ByteData? reply) {},
    );
    await tester.pumpAndSettle();
    expect(find.text('No meeting'), findsNothing);
    expect(find.text('$suggested started'), findsOneWidget);
    expect(sessionReads(), readsBeforeEvent);

    await tester.tap(find.byTooltip('Refresh'));
    await tester.pumpAndSettle();
    expect(sessionReads(), readsBeforeEvent + 1);
  }, variant: TargetPlatformVariant(recorders.keys.toSet()));

  testWidgets('shows a failure until the call succeeds, and what runs',
      (WidgetTester tester) async {
    bool monitoring = false;
    bool startFails = true;
    final Corvane corvane = mockedCorvane(tester, (MethodCall call) {
      switch (call.method) {
        case 'startMonitoring':
          if (startFails) {
            throw const PlatformException(
                code: 'START_FAILED',
                message: 'The monitoring thread could not be started');
          }
          monitoring = true;
        case 'stopMonitoring':
          monitoring = false;
        case 'isMonitoring':
          return monitoring;
        case 'getActiveMeetings':
        case 'getCaptureSessions':
          return <Object?>[];
      }
      return null;
    });
    const String failure = 'Start failed: START_FAILED '
        'The monitoring thread could not be started';

    await tester.pumpWidget(CorvaneExampleApp(corvane: corvane));
    await tester.pumpAndSettle();
    expect(find.text(failure), findsOneWidget);
    expect(find.byTooltip('Start monitoring'), findsOneWidget);

    startFails = false;
    await tester.tap(find.byTooltip('Start monitoring'));
    await tester.pumpAndSettle();
    expect(find.text(failure), findsNothing);
    expect(find.byTooltip('Stop monitoring'), findsOneWidget);

    await tester.tap(find.byTooltip('Stop monitoring'));
    await tester.pumpAndSettle();
    expect(find.byTooltip('Start monitoring'), findsOneWidget);
  });
}
