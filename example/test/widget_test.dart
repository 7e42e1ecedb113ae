import 'package:corvane_example/main.dart';
import 'package:flutter/services.dart';
import 'package:flutter_test/flutter_test.dart';

void main() {
  testWidgets('shows what records, adds it as a meeting app, logs its meeting',
      (WidgetTester tester) async {
    final TestDefaultBinaryMessenger messenger =
        tester.binding.defaultBinaryMessenger;
    final List<MethodCall> calls = <MethodCall>[];
    const MethodChannel methods = MethodChannel('dev.corvane/corvane');
    const MethodChannel eventControl =
        MethodChannel('dev.corvane/meeting_events');
    messenger.setMockMethodCallHandler(methods, (MethodCall call) async {
      calls.add(call);
      if (call.method == 'getCaptureSessions') {
        return <Object?>[
          <String, Object?>{
            'processId': 42,
            'bundleId': 'Jitsi Meet.exe',
            'state': 'active',
            'displayName': null,
          },
        ];
      }
      return null;
    });
    messenger.setMockMethodCallHandler(
        eventControl, (MethodCall call) async => null);
    addTearDown(() {
      messenger.setMockMethodCallHandler(methods, null);
      messenger.setMockMethodCallHandler(eventControl, null);
    });

    await tester.pumpWidget(const CorvaneExampleApp());
    await tester.pumpAndSettle();
    expect(find.text('No meeting'), findsOneWidget);
    expect(find.text('Jitsi Meet.exe'), findsOneWidget);

    await tester.tap(find.text('Add as meeting app'));
    await tester.pumpAndSettle();
    final MethodCall add = calls
        .singleWhere((MethodCall c) => c.method == 'addCustomMeetingApp');
    expect(add.arguments, <String, Object?>{
      'bundleId': 'Jitsi Meet.exe',
      'displayName': 'Jitsi Meet',
    });

    await messenger.handlePlatformMessage(
      'dev.corvane/meeting_events',
      const StandardMethodCodec().encodeSuccessEnvelope(<String, Object?>{
        'type': 'meeting_started',
        'appBundleId': 'Jitsi Meet.exe',
        'appDisplayName': 'Jitsi Meet',
        'timestamp': 1798018204.0,
      }),
      (ByteData? reply) {},
    );
    await tester.pumpAndSettle();
    expect(find.text('No meeting'), findsNothing);
    expect(find.text('Jitsi Meet started'), findsOneWidget);
  });
}
