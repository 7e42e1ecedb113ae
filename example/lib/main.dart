import 'dart:async';

import 'package:corvane/corvane.dart';
import 'package:flutter/material.dart';
import 'package:flutter/services.dart';

void main() {
  runApp(CorvaneExampleApp(corvane: Corvane.instance));
}

class CorvaneExampleApp extends StatelessWidget {
  const CorvaneExampleApp({super.key, required this.corvane});

  /// [Corvane.instance] in the app; tests pass one on mocked channels.
  final Corvane corvane;

  @override
  Widget build(BuildContext context) {
    return MaterialApp(
      title: 'Corvane example',
      home: MeetingsPage(corvane: corvane),
    );
  }
}

/// The meetings running now, the processes recording now (read when the page
/// opens and on demand), and a log of the meeting events.
class MeetingsPage extends StatefulWidget {
  const MeetingsPage({super.key, required this.corvane});

  final Corvane corvane;

  @override
  State<MeetingsPage> createState() => _MeetingsPageState();
}

class _MeetingsPageState extends State<MeetingsPage> {
  static const int _logLength = 100;

  final List<MeetingEvent> _log = <MeetingEvent>[];
  // The last failure of each kind of call, shown until such a call succeeds.
  final Map<String, String> _failures = <String, String>{};
  StreamSubscription<MeetingEvent>? _events;
  List<CaptureSession> _recording = <CaptureSession>[];
  String? _notice;

  Corvane get _corvane => widget.corvane;

  @override
  void initState() {
    super.initState();
    _events = _corvane.meetingEvents.listen(_onMeetingEvent);
    _start();
    _refreshSessions();
  }

  @override
  void didUpdateWidget(MeetingsPage oldWidget) {
    super.didUpdateWidget(oldWidget);
    if (oldWidget.corvane != widget.corvane) {
      _events?.cancel();
      _events = _corvane.meetingEvents.listen(_onMeetingEvent);
      _start();
      _refreshSessions();
    }
  }

  @override
  void dispose() {
    _events?.cancel();
    super.dispose();
  }

  void _onMeetingEvent(MeetingEvent event) {
    setState(() {
      _log.insert(0, event);
      if (_log.length > _logLength) {
        _log.removeLast();
      }
    });
  }

  // Runs after a hot restart too, while the platform still monitors: the
  // platform then applies these options in place, and activeMeetings keeps
  // the meetings that run.
  Future<void> _start() async {
    // The settings for a note-taking app: every microphone, no false starts
    // from a short recording, no false ends from a dropped microphone, and
    // calls in apps outside the table too. Wake on change is the default.
    await _run('Start', () async {
      await _corvane.startMonitoring(
        captureDevices: CaptureDevices.all,
        startDelay: const Duration(seconds: 3),
        endGrace: const Duration(seconds: 20),
        detectCalls: true,
      );
    });
  }

  Future<void> _stop() async {
    await _run('Stop', _corvane.stopMonitoring);
  }

  // The audio system may take a moment to answer: asked when the page opens
  // and on demand, never on every event.
  Future<void> _refreshSessions() async {
    await _run('Capture sessions', () async {
      final List<CaptureSession> sessions =
          await _corvane.getCaptureSessions(captureDevices: CaptureDevices.all);
      _recording = sessions
          .where((CaptureSession s) => s.state == CaptureSessionState.active)
          .toList();
    });
  }

  Future<void> _addAsMeetingApp(CaptureSession session) async {
    final String name =
        _suggestedDisplayName(session.bundleId, Theme.of(context).platform);
    final bool added = await _run('Add', () async {
      await _corvane.addCustomMeetingApp(session.bundleId, name);
    });
    if (added) {
      await _refreshSessions();
      _showNotice('Added ${session.bundleId} as "$name"');
    }
  }

  // Runs a plugin call, shows its failure until the same kind of call
  // succeeds, and answers whether it succeeded.
  Future<bool> _run(String what, Future<void> Function() call) async {
    final String? failure = await _failureOf(what, call);
    if (mounted) {
      setState(() {
        if (failure == null) {
          _failures.remove(what);
        } else {
          _failures[what] = failure;
        }
      });
    }
    return failure == null;
  }

  static Future<String?> _failureOf(
      String what, Future<void> Function() call) async {
    try {
      await call();
      return null;
    } on PlatformException catch (e) {
      return '$what failed: ${e.code} ${e.message ?? ''}';
    } on MissingPluginException {
      return '$what failed: the plugin is not available on this platform';
    }
  }

  void _showNotice(String notice) {
    if (mounted) {
      setState(() => _notice = notice);
    }
  }

  // Windows names a process by its image file, "Jitsi Meet.exe": the name
  // shown drops the extension. Linux names it by its program, whose dots
  // belong to the name ("python3.11").
  static String _suggestedDisplayName(
      String bundleId, TargetPlatform platform) {
    const String extension = '.exe';
    if (platform == TargetPlatform.windows &&
        bundleId.length > extension.length &&
        bundleId.toLowerCase().endsWith(extension)) {
      return bundleId.substring(0, bundleId.length - extension.length);
    }
    return bundleId;
  }

  static String _clock(DateTime time) {
    final DateTime local = time.toLocal();
    String two(int n) => n.toString().padLeft(2, '0');
    return '${two(local.hour)}:${two(local.minute)}:${two(local.second)}';
  }

  @override
  Widget build(BuildContext context) {
    final ThemeData theme = Theme.of(context);
    final String? notice = _notice;
    return Scaffold(
      appBar: AppBar(
        title: const Text('Corvane'),
        actions: <Widget>[
          // Follows the platform, whether or not the last start or stop went
          // through, and after a hot restart.
          ValueListenableBuilder<bool>(
            valueListenable: _corvane.monitoring,
            builder: (BuildContext context, bool monitoring, Widget? child) {
              return IconButton(
                tooltip: monitoring ? 'Stop monitoring' : 'Start monitoring',
                icon: Icon(monitoring ? Icons.stop : Icons.play_arrow),
                onPressed: monitoring ? _stop : _start,
              );
            },
          ),
        ],
      ),
      body: ListView(
        padding: const EdgeInsets.all(16),
        children: <Widget>[
          for (final String failure in _failures.values)
            Text(
              failure,
              style: theme.textTheme.bodySmall
                  ?.copyWith(color: theme.colorScheme.error),
            ),
          if (notice != null) Text(notice, style: theme.textTheme.bodySmall),
          const _Heading('In a meeting now'),
          ValueListenableBuilder<Set<MeetingApp>>(
            valueListenable: _corvane.activeMeetings,
            builder: (BuildContext context, Set<MeetingApp> meetings,
                Widget? child) {
              if (meetings.isEmpty) {
                return const ListTile(title: Text('No meeting'));
              }
              return Column(
                children: <Widget>[
                  for (final MeetingApp app in meetings)
                    ListTile(
                      leading: const Icon(Icons.videocam),
                      title: Text(app.displayName),
                      subtitle: Text(app.bundleId),
                    ),
                ],
              );
            },
          ),
          _Heading(
            'Recording now',
            trailing: IconButton(
              tooltip: 'Refresh',
              icon: const Icon(Icons.refresh),
              onPressed: _refreshSessions,
            ),
          ),
          if (_recording.isEmpty)
            const ListTile(title: Text('Nothing records from a microphone')),
          for (final CaptureSession session in _recording)
            ListTile(
              leading: const Icon(Icons.mic),
              title: Text(session.bundleId.isEmpty
                  ? 'Unknown process'
                  : session.bundleId),
              subtitle: Text(_describe(session)),
              trailing: session.isMeetingApp
                  ? null
                  : TextButton(
                      onPressed: session.bundleId.isEmpty
                          ? null
                          : () => _addAsMeetingApp(session),
                      child: const Text('Add as meeting app'),
                    ),
            ),
          const _Heading('Events'),
          if (_log.isEmpty) const ListTile(title: Text('No events yet')),
          for (final MeetingEvent event in _log)
            ListTile(
              leading: Icon(event.type == MeetingEventType.started
                  ? Icons.call
                  : Icons.call_end),
              title: Text('${event.displayName} ${event.type.name}'),
              subtitle: Text(_describeEvent(event)),
            ),
        ],
      ),
    );
  }

  static String _describeEvent(MeetingEvent event) {
    final String found = event.detectedBy == MeetingDetection.twoWayAudio
        ? '  (records and plays: a call)'
        : '';
    return '${_clock(event.timestamp)}  ${event.bundleId}$found';
  }

  static String _describe(CaptureSession session) {
    final String app = session.displayName == null
        ? 'not a meeting app'
        : 'meeting app "${session.displayName}"';
    // The platform cannot always tell the process: on Linux, a client in a
    // sandbox of its own.
    final String process = session.processId == 0
        ? 'no process id'
        : 'process ${session.processId}';
    final String plays = session.playsAudio ? ', plays audio' : '';
    return '$process, $app$plays';
  }
}

class _Heading extends StatelessWidget {
  const _Heading(this.text, {this.trailing});

  final String text;
  final Widget? trailing;

  @override
  Widget build(BuildContext context) {
    final Widget? action = trailing;
    return Padding(
      padding: const EdgeInsets.only(top: 16),
      child: Row(
        children: <Widget>[
          Expanded(
            child: Text(text, style: Theme.of(context).textTheme.titleMedium),
          ),
          if (action != null) action,
        ],
      ),
    );
  }
}
