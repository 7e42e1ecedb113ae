import 'dart:async';

import 'package:corvane/corvane.dart';
import 'package:flutter/material.dart';
import 'package:flutter/services.dart';

void main() {
  runApp(const CorvaneExampleApp());
}

class CorvaneExampleApp extends StatelessWidget {
  const CorvaneExampleApp({super.key});

  @override
  Widget build(BuildContext context) {
    return const MaterialApp(
      title: 'Corvane example',
      home: MeetingsPage(),
    );
  }
}

/// The meetings running now, the processes recording now, and a log of the
/// meeting events.
class MeetingsPage extends StatefulWidget {
  const MeetingsPage({super.key});

  @override
  State<MeetingsPage> createState() => _MeetingsPageState();
}

class _MeetingsPageState extends State<MeetingsPage> {
  static const int _logLength = 100;

  final Corvane _corvane = Corvane.instance;
  final List<MeetingEvent> _log = <MeetingEvent>[];
  StreamSubscription<MeetingEvent>? _events;
  List<CaptureSession> _recording = <CaptureSession>[];
  bool _monitoring = false;
  String? _notice;

  @override
  void initState() {
    super.initState();
    _events = _corvane.meetingEvents.listen(_onMeetingEvent);
    _start();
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
    _refreshSessions();
  }

  Future<void> _start() async {
    // The settings for a note-taking app: every microphone, no false starts
    // from a short recording, no false ends from a dropped microphone.
    await _run('Start', () async {
      await _corvane.startMonitoring(
        captureDevices: CaptureDevices.all,
        startDelay: const Duration(seconds: 3),
        endGrace: const Duration(seconds: 20),
        wakeOnChange: true,
      );
      _monitoring = true;
    });
    await _refreshSessions();
  }

  Future<void> _stop() async {
    await _run('Stop', () async {
      await _corvane.stopMonitoring();
      _monitoring = false;
    });
  }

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
    final String name = _suggestedDisplayName(session.bundleId);
    final bool added = await _run('Add', () async {
      await _corvane.addCustomMeetingApp(session.bundleId, name);
    });
    if (added) {
      await _refreshSessions();
      _showNotice('Added ${session.bundleId} as "$name"');
    }
  }

  // Runs a plugin call and shows its failure; answers whether it succeeded.
  Future<bool> _run(String what, Future<void> Function() call) async {
    String? failure;
    try {
      await call();
    } on PlatformException catch (e) {
      failure = '$what failed: ${e.code} ${e.message ?? ''}';
    } on MissingPluginException {
      failure = '$what failed: the plugin runs on Windows only';
    }
    if (mounted) {
      setState(() => _notice = failure ?? _notice);
    }
    return failure == null;
  }

  void _showNotice(String notice) {
    if (mounted) {
      setState(() => _notice = notice);
    }
  }

  // "Jitsi Meet.exe" -> "Jitsi Meet".
  static String _suggestedDisplayName(String bundleId) {
    final int dot = bundleId.lastIndexOf('.');
    return dot > 0 ? bundleId.substring(0, dot) : bundleId;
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
          IconButton(
            tooltip: _monitoring ? 'Stop monitoring' : 'Start monitoring',
            icon: Icon(_monitoring ? Icons.stop : Icons.play_arrow),
            onPressed: _monitoring ? _stop : _start,
          ),
        ],
      ),
      body: ListView(
        padding: const EdgeInsets.all(16),
        children: <Widget>[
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
              subtitle: Text('${_clock(event.timestamp)}  ${event.bundleId}'),
            ),
        ],
      ),
    );
  }

  static String _describe(CaptureSession session) {
    final String app = session.displayName == null
        ? 'not a meeting app'
        : 'meeting app "${session.displayName}"';
    return 'process ${session.processId}, $app';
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
